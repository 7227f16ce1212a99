// What one bundle collection run is asked to do.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace korvalen {

// The six values `create` hands to collectBundle, and the options added
// beside them.
struct CollectOptions {
  std::string outputDir;
  std::int64_t logLines = 0;
  bool includeBackup = false;
  bool includeQueries = false;
  bool benchmark = false;
  std::int64_t telemetryDays = 0;
  // Every text file of the bundle passes through the text redactor before
  // packing (collect/bundle_redaction.h); off only when asked.
  bool redactLogs = true;
  // `--since`: the start of the window of the service logs, one point for
  // every container of the run; nullopt takes the whole log.
  std::optional<std::chrono::sys_seconds> logsSince;
  // Collectors run at a time; 1 runs them one after another.
  std::int64_t parallel = 1;
};

}  // namespace korvalen
