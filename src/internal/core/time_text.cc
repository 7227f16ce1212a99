/*
 * Formats a system_clock time point as text after flooring it to whole seconds. It writes either
 * RFC 3339 in UTC or a compact stamp in UTC or local time.
 */
#include "core/time_text.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

namespace korvalen {
namespace {

// Flooring drops the fraction of a second, so 09:30:05.9 prints as 09:30:05 and never as 09:30:06.
std::time_t wholeSeconds(std::chrono::system_clock::time_point time) {
  return std::chrono::system_clock::to_time_t(
      std::chrono::floor<std::chrono::seconds>(time));
}

}  // namespace

std::string rfc3339UtcSeconds(std::chrono::system_clock::time_point time) {
  return fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", fmt::gmtime(wholeSeconds(time)));
}

std::string utcStamp(std::chrono::system_clock::time_point time) {
  return fmt::format("{:%Y%m%d_%H%M%S}", fmt::gmtime(wholeSeconds(time)));
}

std::string localStamp(std::chrono::system_clock::time_point time) {
  return fmt::format("{:%Y%m%d_%H%M%S}", fmt::localtime(wholeSeconds(time)));
}

}  // namespace korvalen
