/*
 * Quotes words for a POSIX shell. A word of only plain characters is kept as it is; any other word
 * goes in single quotes, inside which sh interprets nothing. shellCommandLine joins the quoted
 * words with single spaces.
 */
#include "core/shell_words.h"

namespace korvalen {
namespace {

bool isPlainWord(std::string_view word) {
  // The empty word counts as not plain, so it comes out as '' and stays a separate argument.
  if (word.empty()) return false;
  for (char c : word) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                       (c >= '0' && c <= '9') || c == '_' || c == '-' ||
                       c == '.' || c == '/' || c == ':' || c == '=' ||
                       c == '@' || c == '%' || c == '+' || c == ',';
    if (!plain) return false;
  }
  return true;
}

}  // namespace

std::string shellWord(std::string_view word) {
  if (isPlainWord(word)) return std::string(word);
  std::string quoted = "'";
  for (char c : word) {
    if (c == '\'') {
      // A quote closes the quoted part, adds an escaped quote and reopens it: it's becomes
      // 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

std::string shellCommandLine(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& word : words) {
    if (!line.empty()) line += ' ';
    line += shellWord(word);
  }
  return line;
}

}  // namespace korvalen
