#include "backup/s3_listing.h"

#include <algorithm>
#include <functional>

#include "backup/s3/s3_client.h"

namespace korvalen {

Expected<S3Listing> listS3Backups(const Configuration& config,
                                  const EnvironmentLookup& environment,
                                  const Context& ctx) {
  Expected<std::unique_ptr<s3::S3Client>> client = s3::S3Client::create(
      config.s3, s3::S3ClientOptions{.environment = environment});
  if (!client) return wrapError(client.error(), "failed to create S3 client");
  Expected<std::vector<BackupRef>> backups = (*client)->list(ctx);
  if (!backups) return backups.error();
  S3Listing listing;
  listing.location = (*client)->locationName();
  for (BackupRef& backup : *backups) {
    listing.names.push_back(std::move(backup.name));
  }
  // The names carry their time in a fixed-width form: a descending order
  // of names is newest first, an encrypted archive before the plain one of
  // the same second.
  std::sort(listing.names.begin(), listing.names.end(), std::greater<>());
  return listing;
}

}  // namespace korvalen
