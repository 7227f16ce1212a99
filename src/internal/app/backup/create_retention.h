// The retention step of a backup: after the archive is made (and
// uploaded), the old backups are pruned locally and, when the backup went
// to S3, in the bucket.
#pragma once

#include <string>

#include "backup/retention/retention_locations.h"
#include "backup/retention/s3_backend_factory.h"
#include "config/configuration.h"
#include "core/context.h"
#include "core/error.h"

namespace korvalen {

// No locations when both rules of `config.retention` are off; else the
// backup directory and, when `includeS3`, the bucket. Failure: "failed to
// create S3 client for retention: ...".
Expected<RetentionLocations> retentionLegsForCreate(
    const Configuration& config, bool includeS3,
    const S3BackendFactory& makeS3);

// Prunes every location of retentionLegsForCreate under `ctx`; a stop
// ends it between two deletions. Logs nothing when retention is off. The
// backup just made, `justMade` (its file name), is kept everywhere.
Error applyCreateRetention(const Context& ctx, const Configuration& config,
                           bool uploadToS3, const S3BackendFactory& makeS3,
                           const std::string& justMade);

}  // namespace korvalen
