/*
 * Parses version texts of the form v<major>[.<minor>[.<patch>]][-<pre-release>][+<build>] into
 * SemanticVersion, and orders them. parseVersion works from the right: build metadata after the
 * first '+' is checked and then dropped, pre-release identifiers after the first '-' are checked
 * and kept, and what remains is split into at most three numbers. compareVersions parses both
 * texts. It passes valid pairs to compareParsed, which compares the three numbers, then whether a
 * pre-release is present, then the identifiers one at a time through compareIdentifiers. The calls
 * share no state.
 */
#include "updater/semver.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace korvalen::updater {
namespace {

bool isDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return c >= '0' && c <= '9';
  });
}

bool isIdentifierText(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
           (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// Always yields at least one part and keeps empty parts: "" gives {""} and "a..b" gives {"a", "",
// "b"}, so callers can reject empty numbers and identifiers by checking each part.
std::vector<std::string_view> splitDots(std::string_view text) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t dot = text.find('.');
    parts.push_back(text.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    text.remove_prefix(dot + 1);
  }
}

// A numeric part: digits, no leading zero, fits 64 bits.
std::optional<unsigned long long> numericPart(std::string_view text) {
  // Rejects empty text, non-digits and leading zeros such as "01"; "0" on its own passes.
  if (!isDigits(text) || (text.size() > 1 && text[0] == '0')) {
    return std::nullopt;
  }
  const std::string digits(text);
  // errno is cleared first because strtoull only sets it on failure; twenty nines exceed 2^64-1,
  // so ERANGE makes the part invalid instead of clamping it.
  errno = 0;
  const unsigned long long value = std::strtoull(digits.c_str(), nullptr, 10);
  if (errno == ERANGE) return std::nullopt;
  return value;
}

int compareIdentifiers(const std::string& a, const std::string& b) {
  const bool aNumeric = isDigits(a);
  const bool bNumeric = isDigits(b);
  if (aNumeric && bNumeric) {
    // No leading zeros, so the longer number is the larger one.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    // Digit strings of equal length compare in the same order as text and as numbers: "11" < "12".
    // The length check above puts "9" below "10".
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  }
  // Numeric identifiers sort below alphanumeric ones.
  if (aNumeric != bNumeric) return aNumeric ? -1 : 1;
  // Alphanumeric identifiers compare by byte value, so "alpha" < "beta" and "beta" < "rc".
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

int compareNumbers(unsigned long long a, unsigned long long b) {
  return a < b ? -1 : (a == b ? 0 : 1);
}

int compareParsed(const SemanticVersion& a, const SemanticVersion& b) {
  if (int c = compareNumbers(a.major, b.major)) return c;
  if (int c = compareNumbers(a.minor, b.minor)) return c;
  if (int c = compareNumbers(a.patch, b.patch)) return c;
  // A version without pre-release sorts above one with it.
  if (a.prerelease.empty() != b.prerelease.empty()) {
    return a.prerelease.empty() ? 1 : -1;
  }
  // When all shared identifiers tie, the longer list wins: "alpha" against "alpha.1" ties on
  // "alpha", and the size comparison after the loop gives -1.
  const std::size_t common = std::min(a.prerelease.size(), b.prerelease.size());
  for (std::size_t i = 0; i < common; i++) {
    if (int c = compareIdentifiers(a.prerelease[i], b.prerelease[i])) return c;
  }
  return compareNumbers(a.prerelease.size(), b.prerelease.size());
}

}  // namespace

std::optional<SemanticVersion> parseVersion(std::string_view text) {
  // The lower-case "v" is mandatory, so "2.3.0" and "V2.3.0" are rejected.
  if (text.empty() || text[0] != 'v') return std::nullopt;
  text.remove_prefix(1);

  bool suffixed = false;
  // Build metadata is split off before the pre-release, so a '-' inside it, as in "+build-7", is
  // not taken as the start of a pre-release.
  if (const std::size_t plus = text.find('+'); plus != std::string_view::npos) {
    suffixed = true;
    for (std::string_view part : splitDots(text.substr(plus + 1))) {
      if (!isIdentifierText(part)) return std::nullopt;
    }
    text = text.substr(0, plus);
  }
  SemanticVersion version;
  // Only the first '-' starts the pre-release; later dashes belong to identifiers, so
  // "alpha-1.beta" yields "alpha-1" and "beta".
  if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
    suffixed = true;
    for (std::string_view part : splitDots(text.substr(dash + 1))) {
      if (!isIdentifierText(part)) return std::nullopt;
      // A numeric pre-release identifier may not have a leading zero ("01"), while one with
      // letters, such as "0a", may.
      if (isDigits(part) && part.size() > 1 && part[0] == '0') {
        return std::nullopt;
      }
      version.prerelease.emplace_back(part);
    }
    text = text.substr(0, dash);
  }
  const std::vector<std::string_view> numbers = splitDots(text);
  // One to three numbers are accepted, and missing ones keep their zero defaults, so "v1.2" is
  // 1.2.0. Plain "v" splits into one empty part, which numericPart rejects.
  if (numbers.size() > 3) return std::nullopt;
  unsigned long long* fields[] = {&version.major, &version.minor,
                                  &version.patch};
  for (std::size_t i = 0; i < numbers.size(); i++) {
    const std::optional<unsigned long long> value = numericPart(numbers[i]);
    if (!value) return std::nullopt;
    *fields[i] = *value;
  }
  // The short forms name a plain release only: "v1-rc1" and "v1.2+b" are
  // not versions.
  if (numbers.size() < 3 && suffixed) return std::nullopt;
  return version;
}

bool isValidVersion(std::string_view text) {
  return parseVersion(text).has_value();
}

int compareVersions(std::string_view a, std::string_view b) {
  const std::optional<SemanticVersion> left = parseVersion(a);
  const std::optional<SemanticVersion> right = parseVersion(b);
  if (!left || !right) {
    // Valid maps to 1 and invalid to 0: an invalid text sorts below any valid one, and two invalid
    // texts compare equal.
    return compareNumbers(left.has_value() ? 1 : 0, right.has_value() ? 1 : 0);
  }
  return compareParsed(*left, *right);
}

}  // namespace korvalen::updater
