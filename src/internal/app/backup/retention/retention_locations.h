// The places a run prunes: the local backup directory and, when asked, the
// S3 bucket, with the client the S3 location needs kept alive alongside.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "backup/retention/local_location.h"
#include "backup/retention/s3_backend_factory.h"
#include "backup/retention/s3_location.h"
#include "core/error.h"

namespace korvalen {

class RetentionLocations {
 public:
  // The local directory first, then the bucket when `includeS3`. The S3
  // client comes from `makeS3`; an empty factory (a build without an S3
  // client) fails with the reason.
  static Expected<RetentionLocations> make(const std::string& backupDir,
                                           bool includeS3,
                                           const S3BackendFactory& makeS3);

  // None: retention is off.
  RetentionLocations() = default;
  RetentionLocations(RetentionLocations&&) noexcept = default;
  RetentionLocations& operator=(RetentionLocations&&) noexcept = default;

  // In pruning order; valid while this object lives.
  std::vector<StorageLocation*> all() const;

 private:
  std::unique_ptr<LocalLocation> local_;
  // The location refers to the client: declared after it, so it goes
  // first.
  std::unique_ptr<S3Backend> s3Client_;
  std::unique_ptr<S3Location> s3_;
};

}  // namespace korvalen
