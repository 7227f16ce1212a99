/*
 * Builds the places a run prunes, always the local directory and the bucket on request, and keeps
 * the S3 client owned beside the location bound to it.
 */
#include "backup/retention/retention_locations.h"

namespace korvalen {

Expected<RetentionLocations> RetentionLocations::make(
    const std::string& backupDir, bool includeS3,
    const S3BackendFactory& makeS3) {
  RetentionLocations locations;
  locations.local_ = std::make_unique<LocalLocation>(backupDir);
  if (includeS3) {
    if (!makeS3) {
      return makeError("this build has no S3 client");
    }
    Expected<std::unique_ptr<S3Backend>> client = makeS3();
    if (!client) return client.error();
    locations.s3Client_ = std::move(*client);
    // Bound to the client's heap object, which stays put when this object is moved out by return.
    locations.s3_ = std::make_unique<S3Location>(*locations.s3Client_);
  }
  return locations;
}

std::vector<StorageLocation*> RetentionLocations::all() const {
  std::vector<StorageLocation*> locations;
  if (local_) locations.push_back(local_.get());
  if (s3_) locations.push_back(s3_.get());
  return locations;
}

}  // namespace korvalen
