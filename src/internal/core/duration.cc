#include "core/duration.h"

#include <cstdint>

namespace korvalen {
namespace {

// Appends the fraction v / 10^precision (".125"), without trailing zeros and
// without the point when the fraction is zero; returns the integer part.
std::uint64_t appendFraction(std::string& reversed, std::uint64_t v,
                             int precision) {
  bool printed = false;
  for (int i = 0; i < precision; i++) {
    std::uint64_t digit = v % 10;
    printed = printed || digit != 0;
    if (printed) reversed.push_back(static_cast<char>('0' + digit));
    v /= 10;
  }
  if (printed) reversed.push_back('.');
  return v;
}

void appendInteger(std::string& reversed, std::uint64_t v) {
  do {
    reversed.push_back(static_cast<char>('0' + v % 10));
    v /= 10;
  } while (v > 0);
}

}  // namespace

std::string formatDuration(Duration d) {
  const std::int64_t count = d.count();
  if (count == 0) return "0s";
  const bool negative = count < 0;
  std::uint64_t u = negative ? 0 - static_cast<std::uint64_t>(count)
                             : static_cast<std::uint64_t>(count);
  // Built back to front, then reversed.
  std::string reversed;
  if (u < 1'000'000'000ULL) {
    reversed.push_back('s');
    int precision;
    if (u < 1'000ULL) {
      precision = 0;
      reversed.push_back('n');
    } else if (u < 1'000'000ULL) {
      precision = 3;
      reversed.append("\xB5\xC2");  // "µ", reversed byte order
    } else {
      precision = 6;
      reversed.push_back('m');
    }
    u = appendFraction(reversed, u, precision);
    appendInteger(reversed, u);
  } else {
    reversed.push_back('s');
    u = appendFraction(reversed, u, 9);
    appendInteger(reversed, u % 60);
    u /= 60;
    if (u > 0) {
      reversed.push_back('m');
      appendInteger(reversed, u % 60);
      u /= 60;
      if (u > 0) {
        reversed.push_back('h');
        appendInteger(reversed, u);
      }
    }
  }
  if (negative) reversed.push_back('-');
  return std::string(reversed.rbegin(), reversed.rend());
}

}  // namespace korvalen
