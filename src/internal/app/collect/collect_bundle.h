// The entry point of bundle collection, over the facade.
#pragma once

#include "collect/collect_options.h"
#include "collect/collector.h"
#include "core/error.h"
#include "env/korvalen_ops.h"

namespace korvalen {

// Collects a troubleshooting bundle from the deployment that `ops` selects
// into options.outputDir. Fails with "bundle collection requires a usable
// Korvalen environment: ..." before any directory exists when no backend
// can be selected.
// `backup` makes the backup of --include-backup.
Error collectBundle(KorvalenOps& ops, const CollectOptions& options,
                    BackupEngine backup);

}  // namespace korvalen
