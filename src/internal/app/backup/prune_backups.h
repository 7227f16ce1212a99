// Pruning old backups without making one: the retention of a backup run,
// on its own, optionally as a dry run.
#pragma once

#include "backup/retention/s3_backend_factory.h"
#include "config/configuration.h"
#include "core/context.h"
#include "core/error.h"

namespace korvalen {

// Applies `config.retention` to the backup directory and, when an S3
// bucket is configured, to the bucket (its client from `makeS3`). A dry
// run (`apply` false) logs what would go and deletes nothing. Fails when
// both rules are off (there would be nothing to do, which is surely not
// what was meant) and when any location failed, with every failure.
Error pruneBackups(const Context& ctx, const Configuration& config,
                   const S3BackendFactory& makeS3, bool apply);

}  // namespace korvalen
