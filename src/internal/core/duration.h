// Durations and their standard text form ("1m30s", "1.5s", "250ms").
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/error.h"

namespace korvalen {

using Duration = std::chrono::nanoseconds;
using Clock = std::chrono::steady_clock;

// The conventional notation: hours, minutes and seconds with a fraction
// ("1h2m3.5s", "1m0s"), or a single smaller unit below one second ("1.5ms",
// "250ms", "3µs", "100ns"); zero is "0s".
std::string formatDuration(Duration d);

// The same notation read back: a sequence of decimal numbers, each with an
// optional fraction and a unit ("ns", "us", "µs", "ms", "s", "m", "h"),
// with an optional leading sign: "1h30m", "1.5s", "250ms"; "0" alone is
// zero. Fails with "invalid duration %q" (or "unknown unit", "missing
// unit", "out of range").
Expected<Duration> parseDuration(std::string_view text);

}  // namespace korvalen
