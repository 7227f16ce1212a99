/*
 * Runs retention without making a backup: refuses when no rule is set, builds the local location
 * plus the bucket's when one is named, logs the policy and the location count, then applies
 * retention and returns only its joined error.
 */
#include "backup/prune_backups.h"

#include <fmt/format.h>

#include "backup/retention/retention.h"
#include "backup/retention/retention_locations.h"
#include "core/log.h"

namespace korvalen {

Error pruneBackups(const Context& ctx, const Configuration& config,
                   const S3BackendFactory& makeS3, bool apply) {
  if (!retentionEnabled(config.retention)) {
    return makeError(
        "no retention rule set: give --retention-days or --retention-count a "
        "value above 0");
  }
  // An empty bucket name leaves S3 out, so makeS3 is never called.
  const bool includeS3 = !config.s3.bucket.empty();
  Expected<RetentionLocations> legs =
      RetentionLocations::make(config.backupDir, includeS3, makeS3);
  if (!legs) {
    return wrapError(legs.error(), "failed to create S3 client for retention");
  }
  const std::vector<StorageLocation*> locations = legs->all();
  log::info(fmt::format(
      "Applying retention policy (days: {}, count: {}) to {} location(s)",
      config.retention.days, config.retention.count, locations.size()));
  return applyRetention(ctx, locations, config.retention, apply).err;
}

}  // namespace korvalen
