// Release versions: Semantic Versioning 2.0.0 texts with a mandatory "v".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvalen::updater {

// A parsed version. "v1" and "v1.2" stand for v1.0.0 and v1.2.0; build
// metadata ("+...") is checked for form and then dropped, as it never takes
// part in ordering.
struct SemanticVersion {
  unsigned long long major = 0;
  unsigned long long minor = 0;
  unsigned long long patch = 0;
  std::vector<std::string> prerelease;  // dot-separated identifiers
};

// The version, or nothing when the text is not one (a commit revision, a
// version without "v", a number with a leading zero, ...).
std::optional<SemanticVersion> parseVersion(std::string_view text);

bool isValidVersion(std::string_view text);

// <0, 0 or >0 as a sorts below, with or above b. A pre-release sorts below
// its release; a text that is not a version sorts below every version, and
// two such texts are equal.
int compareVersions(std::string_view a, std::string_view b);

}  // namespace korvalen::updater
