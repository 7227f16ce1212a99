/*
 * Derives each flag's KORVALEN_* variable name from its key and wraps the shared integer and truth
 * parsers as CLI11 validators. This way a command-line value is refused by the same rule used to
 * read the variable.
 */
#include "cli/bound_flag.h"

#include <algorithm>
#include <cctype>

namespace korvalen::cli {

std::string environmentVariableFor(const std::string& key) {
  std::string name = "KORVALEN_" + key;
  // For example, "retention-count" becomes "KORVALEN_RETENTION_COUNT".
  std::transform(name.begin(), name.end(), name.begin(), [](char c) {
    return c == '-' ? '_' : static_cast<char>(std::toupper(c));
  });
  return name;
}

CLI::Validator integerValidator() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        // An empty string tells CLI11 the value passed.
        if (parseInteger(text)) return {};
        return "invalid integer \"" + text + "\"";
      },
      "");
}

CLI::Validator truthValidator() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        if (parseTruth(text)) return {};
        return "invalid truth value \"" + text + "\"";
      },
      "");
}

}  // namespace korvalen::cli
