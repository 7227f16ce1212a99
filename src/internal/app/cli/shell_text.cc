/*
 * Small text helpers for generating shell code: joining words with spaces, turning a program name
 * into an identifier, and single-quoting text for POSIX shells or fish.
 */
#include "cli/shell_text.h"

#include <algorithm>
#include <cctype>

namespace korvalen::cli {

std::string joinWithSpaces(const std::vector<std::string>& items) {
  std::string joined;
  for (const std::string& item : items) {
    if (!joined.empty()) joined += ' ';
    joined += item;
  }
  return joined;
}

std::string shellIdentifier(const std::string& program) {
  std::string identifier = program;
  // Each byte that is not a letter or digit becomes '_'. For example, "korvalen-collect" becomes
  // "korvalen_collect".
  std::replace_if(
      identifier.begin(), identifier.end(),
      [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
  return identifier;
}

std::string posixQuoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      // Closes the quote, adds an escaped quote, and reopens it. For example, it's becomes
      // 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

std::string fishQuoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    // Inside fish single quotes, backslash and quote are the characters that need a backslash, so
    // both are escaped.
    if (c == '\\' || c == '\'') quoted += '\\';
    quoted += c;
  }
  return quoted + "'";
}

}  // namespace korvalen::cli
