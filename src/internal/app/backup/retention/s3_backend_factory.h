// How a command gets an S3 client for retention without knowing which one:
// the client is made only when an S3 location is actually pruned.
#pragma once

#include <functional>
#include <memory>

#include "backup/retention/s3_backend.h"
#include "core/error.h"

namespace korvalen {

// Makes a client for the configured bucket. An empty factory means this
// build has no S3 client.
using S3BackendFactory = std::function<Expected<std::unique_ptr<S3Backend>>()>;

}  // namespace korvalen
