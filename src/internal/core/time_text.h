// Points in time as the tool writes them into names and files.
#pragma once

#include <chrono>
#include <string>

namespace korvalen {

// `time` in UTC as RFC 3339 with whole seconds and "Z":
// 2025-03-14T09:30:05Z.
std::string rfc3339UtcSeconds(std::chrono::system_clock::time_point time);

// `time` as YYYYMMDD_HHMMSS (20250314_093005), in UTC or in the local time
// zone: the stamp of bundle and backup names.
std::string utcStamp(std::chrono::system_clock::time_point time);
std::string localStamp(std::chrono::system_clock::time_point time);

}  // namespace korvalen
