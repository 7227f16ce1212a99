// What one bundle collection run is asked to do.
#pragma once

#include <cstdint>
#include <string>

namespace korvalen {

// The values `create` hands to collectBundle.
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
};

}  // namespace korvalen
