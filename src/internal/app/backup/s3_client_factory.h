// The S3 client retention prunes a bucket with, made from the settings
// only when a bucket is actually pruned.
#pragma once

#include "backup/retention/s3_backend_factory.h"
#include "config/configuration.h"
#include "config/environment_lookup.h"

namespace korvalen {

// A factory of clients for `config.s3`, whose credentials come from
// `environment`; `config` is read when the client is made and must outlive
// the factory.
S3BackendFactory s3ClientFactory(const Configuration& config,
                                 EnvironmentLookup environment);

}  // namespace korvalen
