// The "metrics" collector: the platform's resource-usage table of the
// running containers or pods at the time of collection.
#pragma once

#include "collect/collector.h"

namespace korvalen {

// Writes metrics/metrics.txt; never skipped, since the table is useful
// whatever is deployed.
Collector metricsCollector();

// The collector's run function.
Error collectMetrics(CollectContext& cc);

}  // namespace korvalen
