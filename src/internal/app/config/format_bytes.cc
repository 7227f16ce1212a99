/*
 * Formats byte counts, choosing the unit by whole ten-bit shifts.
 */
#include "config/format_bytes.h"

#include <fmt/format.h>

namespace korvalen {

std::string formatBytes(std::int64_t bytes) {
  constexpr std::int64_t kUnit = 1024;
  constexpr const char* kUnitLetters = "KMGTPE";
  if (bytes < kUnit) return fmt::format("{} B", bytes);
  std::int64_t divisor = kUnit;
  int extraSteps = 0;
  // For INT64_MAX the quotient shifts five more times before dropping below 1024, so divisor
  // reaches 2^60 and the letter is E, giving "8.0 EB".
  for (std::int64_t quotient = bytes >> 10; quotient >= kUnit;
       quotient >>= 10) {
    divisor <<= 10;
    ++extraSteps;
  }
  return fmt::format("{:.1f} {}B",
                     static_cast<double>(bytes) / static_cast<double>(divisor),
                     kUnitLetters[extraSteps]);
}

}  // namespace korvalen
