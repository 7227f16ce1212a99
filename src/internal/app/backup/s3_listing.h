// The backups stored in the configured S3 bucket, for `backup list`.
#pragma once

#include <string>
#include <vector>

#include "config/configuration.h"
#include "config/environment_lookup.h"
#include "core/context.h"
#include "core/error.h"

namespace korvalen {

struct S3Listing {
  // "s3://<bucket>[/<prefix>]".
  std::string location;
  // Backup archive names directly under the prefix, newest first.
  std::vector<std::string> names;
};

// Lists the bucket of `config.s3` with credentials from `environment`
// ("failed to create S3 client: ..." for settings that make no client).
Expected<S3Listing> listS3Backups(const Configuration& config,
                                  const EnvironmentLookup& environment,
                                  const Context& ctx);

}  // namespace korvalen
