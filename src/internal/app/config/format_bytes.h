// Byte counts as people read them in log lines.
#pragma once

#include <cstdint>
#include <string>

namespace korvalen {

// Below 1024 (negative counts too) the count itself, "1023 B"; otherwise one
// decimal and a binary unit, "1.5 KB", "5.0 GB". The unit is chosen by whole
// divisions, so 1073741823 is "1024.0 MB" rather than "1.0 GB".
std::string formatBytes(std::int64_t bytes);

}  // namespace korvalen
