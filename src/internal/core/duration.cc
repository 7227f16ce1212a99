/*
 * Converts between nanosecond Durations and their text. formatDuration builds its result back to
 * front: the unit, then the fraction and integer digits, and at one second or more also minutes
 * and hours. parseDuration reads one number-and-unit pair at a time, looks the unit up in kUnits,
 * and sums the parts in unsigned 64-bit arithmetic capped at the int64 maximum.
 */
#include "core/duration.h"

#include <array>
#include <cstdint>
#include <limits>
#include <utility>

#include "core/quoted_text.h"

namespace korvalen {
namespace {

// Appends the fraction v / 10^precision (".125"), without trailing zeros and
// without the point when the fraction is zero; returns the integer part.
std::uint64_t appendFraction(std::string& reversed, std::uint64_t v,
                             int precision) {
  // Fraction digits come out lowest first, and printing starts at the first nonzero one. For v =
  // 1500 and precision 3, the two zeros are dropped, "5" and "." are pushed, and 1 is returned.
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
  // The do-while writes a zero value as "0", as in the seconds of "1m0s".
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
  // Negating in unsigned arithmetic also covers the int64 minimum, whose magnitude has no int64
  // form.
  std::uint64_t u = negative ? 0 - static_cast<std::uint64_t>(count)
                             : static_cast<std::uint64_t>(count);
  // Built back to front, then reversed.
  std::string reversed;
  // Below one second, the largest unit that fits (ns, µs or ms) is used alone; precision counts
  // the low digits that form its fraction.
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
    // Only the remainder below 60 is the seconds field; the rest carries into minutes, then hours.
    // For 3723.5 s this gives 3 s, 2 m, 1 h, read as "1h2m3.5s".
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

namespace {

// Both "us" and the micro-sign spelling mean 1000 ns. A unit not in the table leaves nanos at
// zero, which the lookup treats as unknown.
constexpr std::array<std::pair<std::string_view, std::uint64_t>, 7> kUnits{{
    {"ns", 1},
    {"us", 1'000},
    {"\xC2\xB5s", 1'000},  // "µs"
    {"ms", 1'000'000},
    {"s", 1'000'000'000},
    {"m", 60'000'000'000},
    {"h", 3'600'000'000'000},
}};

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

Expected<Duration> parseDuration(std::string_view text) {
  const std::string quoted = quoteText(text);
  std::string_view rest = text;
  bool negative = false;
  if (!rest.empty() && (rest.front() == '-' || rest.front() == '+')) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  if (rest == "0") return Duration::zero();
  if (rest.empty()) return errorf("invalid duration {}", quoted);
  constexpr std::uint64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::uint64_t total = 0;
  while (!rest.empty()) {
    std::uint64_t whole = 0;
    bool digits = false, overflow = false;
    while (!rest.empty() && isDigit(rest.front())) {
      digits = true;
      // The bound leaves room for one more digit below the int64 maximum. Once the flag is set,
      // the number is rejected as out of range after its unit is read.
      if (whole > (kMax - 9) / 10) overflow = true;
      whole = whole * 10 + static_cast<std::uint64_t>(rest.front() - '0');
      rest.remove_prefix(1);
    }
    // Up to nine fraction digits count; nanoseconds are the resolution.
    std::uint64_t fraction = 0, scale = 1;
    if (!rest.empty() && rest.front() == '.') {
      rest.remove_prefix(1);
      while (!rest.empty() && isDigit(rest.front())) {
        digits = true;
        // Digits past the ninth are read but ignored, so "1.0000000009s" parses as exactly 1 s.
        if (scale < 1'000'000'000) {
          fraction =
              fraction * 10 + static_cast<std::uint64_t>(rest.front() - '0');
          scale *= 10;
        }
        rest.remove_prefix(1);
      }
    }
    if (!digits) return errorf("invalid duration {}", quoted);
    std::size_t unitLength = 0;
    // The unit runs up to the next digit or point. So "1s5" takes unit "s", and its trailing "5"
    // then fails as missing a unit.
    while (unitLength < rest.size() && rest[unitLength] != '.' &&
           !isDigit(rest[unitLength])) {
      ++unitLength;
    }
    const std::string_view unit = rest.substr(0, unitLength);
    rest.remove_prefix(unitLength);
    if (unit.empty()) return errorf("missing unit in duration {}", quoted);
    std::uint64_t nanos = 0;
    for (const auto& [name, size] : kUnits) {
      if (name == unit) nanos = size;
    }
    if (nanos == 0) {
      return errorf("unknown unit {} in duration {}", quoteText(unit), quoted);
    }
    // For "3000000h", whole exceeds kMax / 3.6e12 (about 2562047), so it is out of range.
    if (overflow || (whole != 0 && whole > kMax / nanos)) {
      return errorf("invalid duration {}: out of range", quoted);
    }
    const auto part = static_cast<std::uint64_t>(
        static_cast<unsigned __int128>(fraction) * nanos / scale);
    std::uint64_t value = whole * nanos;
    if (part > kMax - value) {
      return errorf("invalid duration {}: out of range", quoted);
    }
    value += part;
    if (value > kMax - total) {
      return errorf("invalid duration {}: out of range", quoted);
    }
    total += value;
  }
  const auto count = static_cast<std::int64_t>(total);
  // total never exceeds the int64 maximum, so both count and its negation fit.
  return Duration(negative ? -count : count);
}

}  // namespace korvalen
