// Durations and their standard text form ("1m30s", "1.5s", "250ms").
#pragma once

#include <chrono>
#include <string>

namespace korvalen {

using Duration = std::chrono::nanoseconds;
using Clock = std::chrono::steady_clock;

// The conventional notation: hours, minutes and seconds with a fraction
// ("1h2m3.5s", "1m0s"), or a single smaller unit below one second ("1.5ms",
// "250ms", "3µs", "100ns"); zero is "0s".
std::string formatDuration(Duration d);

}  // namespace korvalen
