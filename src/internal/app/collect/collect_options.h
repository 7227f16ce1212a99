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
  // Collectors run at a time; 1 runs them one after another.
  std::int64_t parallel = 1;
};

}  // namespace korvalen
