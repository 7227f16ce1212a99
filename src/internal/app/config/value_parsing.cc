#include "config/value_parsing.h"

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string>

namespace korvalen::cli {

std::optional<std::int64_t> parseInteger(std::string_view text) {
  // strtoll skips leading white space and accepts a trailing remainder;
  // both are refused here so that " 5" and "5x" are not numbers.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) {
    return std::nullopt;
  }
  const std::string copy(text);
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(copy.c_str(), &end, 0);
  if (errno == ERANGE || end != copy.c_str() + copy.size()) return std::nullopt;
  return static_cast<std::int64_t>(value);
}

std::optional<bool> parseTruth(std::string_view text) {
  static constexpr std::array<std::string_view, 6> trueSpellings = {
      "1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::array<std::string_view, 6> falseSpellings = {
      "0", "f", "F", "FALSE", "false", "False"};
  for (std::string_view spelling : trueSpellings) {
    if (text == spelling) return true;
  }
  for (std::string_view spelling : falseSpellings) {
    if (text == spelling) return false;
  }
  return std::nullopt;
}

}  // namespace korvalen::cli
