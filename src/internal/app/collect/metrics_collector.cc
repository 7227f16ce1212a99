/*
 * Captures the platform's resource-usage table through the collect context and writes it to
 * metrics/metrics.txt in the bundle with an empty DumpMask, creating the directory first. A failed
 * capture or mkdir returns at once with its own message, and metricsCollector packages the run
 * function with an empty SkipFunction.
 */
#include "collect/metrics_collector.h"

#include "collect/dump_files.h"
#include "core/make_directories.h"

namespace korvalen {

Error collectMetrics(CollectContext& cc) {
  Expected<std::string> table = cc.metrics();
  if (!table) {
    return wrapError(table.error(), "failed to capture resource metrics");
  }
  const std::string dir = cc.bundlePath("metrics");
  if (Error err = makeDirectories(dir, 0755)) {
    return wrapf(err, "failed to create {} directory", "metrics");
  }
  return writeDumpFile(dir + "/metrics.txt", *table, DumpMask());
}

Collector metricsCollector() {
  return {"metrics", SkipFunction(), collectMetrics};
}

}  // namespace korvalen
