/*
 * Picks the places that retention prunes after a backup and runs one retention plan over them.
 * retentionLegsForCreate decides which locations to use: none, the backup directory, or the
 * directory and the bucket. applyCreateRetention then plans over those locations, turns the entry
 * for the file just made into a keep, reports the plan and executes it.
 */
#include "backup/create_retention.h"

#include <fmt/format.h>

#include <utility>

#include "backup/retention/retention.h"
#include "core/log.h"

namespace korvalen {

Expected<RetentionLocations> retentionLegsForCreate(
    const Configuration& config, bool includeS3,
    const S3BackendFactory& makeS3) {
  // With retention off no location is built, so the S3 factory is never called, and
  // applyCreateRetention returns before it logs anything.
  if (!retentionEnabled(config.retention)) return RetentionLocations();
  Expected<RetentionLocations> locations =
      RetentionLocations::make(config.backupDir, includeS3, makeS3);
  if (!locations) {
    return wrapError(locations.error(),
                     "failed to create S3 client for retention");
  }
  return locations;
}

Error applyCreateRetention(const Context& ctx, const Configuration& config,
                           bool uploadToS3, const S3BackendFactory& makeS3,
                           const std::string& justMade) {
  Expected<RetentionLocations> legs =
      retentionLegsForCreate(config, uploadToS3, makeS3);
  if (!legs) return legs.error();
  const std::vector<StorageLocation*> locations = legs->all();
  if (locations.empty()) return Error();
  log::info(fmt::format(
      "Applying retention policy (days: {}, count: {}) to {} location(s)",
      config.retention.days, config.retention.count, locations.size()));
  RetentionPlan plan = planRetention(ctx, locations, config.retention);
  // The listing failures reach the caller in the outcomes.
  consumeError(std::move(plan.err));
  // This runs after planning, so the new backup survives even when a future-dated file counts as
  // newer and a count of 1 would drop it.
  keepBackupJustMade(plan.entries, justMade);
  reportRetentionPlan(plan.entries);
  return executeRetentionPlan(ctx, std::move(plan.entries)).err;
}

}  // namespace korvalen
