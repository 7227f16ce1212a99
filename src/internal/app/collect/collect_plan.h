// The fixed, ordered plan of a troubleshooting bundle.
#pragma once

#include <vector>

#include "collect/collect_options.h"
#include "collect/collector.h"

namespace korvalen {

// The eighteen collectors in run order, the backup made by `backup`. Pure:
// whether each one runs is decided by its skip rule when the run reaches
// it.
std::vector<Collector> collectPlan(const CollectOptions& options,
                                   BackupEngine backup);

}  // namespace korvalen
