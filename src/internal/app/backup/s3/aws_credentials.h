// The credentials the S3 client signs with, from the usual AWS sources in
// a fixed order: the environment variables, the shared credentials file,
// then the container credentials endpoint or the instance metadata
// service. Nothing is taken from the program's own options.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>

#include "backup/s3/sigv4.h"
#include "config/environment_lookup.h"
#include "core/context.h"
#include "core/error.h"

namespace korvalen::s3 {

// Fetched at first use and kept; temporary credentials from a metadata
// source are fetched again shortly before they expire. Error texts name
// the sources tried, never a secret.
class CredentialChain {
 public:
  explicit CredentialChain(EnvironmentLookup environment);

  Expected<AwsCredentials> get(const Context& ctx);

 private:
  EnvironmentLookup environment_;
  std::mutex mutex_;
  std::optional<AwsCredentials> cached_;
  std::optional<std::chrono::system_clock::time_point> expires_;
};

}  // namespace korvalen::s3
