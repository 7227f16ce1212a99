#include "core/shell_words.h"

namespace korvalen {
namespace {

bool isPlainWord(const std::string& word) {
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

std::string quotedWord(const std::string& word) {
  if (isPlainWord(word)) return word;
  std::string quoted = "'";
  for (char c : word) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

}  // namespace

std::string shellCommandLine(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& word : words) {
    if (!line.empty()) line += ' ';
    line += quotedWord(word);
  }
  return line;
}

}  // namespace korvalen
