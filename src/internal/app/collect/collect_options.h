// What one bundle collection run is asked to do.
#pragma once

#include <cstdint>
#include <string>

namespace korvalen {

// The six values `create` hands to collectBundle.
struct CollectOptions {
  std::string outputDir;
  std::int64_t logLines = 0;
  bool includeBackup = false;
  bool includeQueries = false;
  bool benchmark = false;
  std::int64_t telemetryDays = 0;
};

}  // namespace korvalen
