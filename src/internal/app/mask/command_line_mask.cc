// The mask of a command's words, for failure reports.
#include <string>
#include <vector>

#include "mask/masking.h"

namespace korvalen {
namespace {

// The name of an option word ("--password=x" -> "password"), or empty for
// a word that is no option.
std::string_view optionName(std::string_view word) {
  if (word.size() < 2 || word.front() != '-') return {};
  word.remove_prefix(word[1] == '-' ? 2 : 1);
  return word.substr(0, word.find('='));
}

}  // namespace

std::string maskCommandLine(const std::vector<std::string>& words) {
  std::string line;
  bool valueFollows = false;  // the word before was a sensitive option
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (i > 0) line += ' ';
    if (valueFollows) {
      line += kMaskedValue;
      valueFollows = false;
      continue;
    }
    const std::string_view name = optionName(word);
    if (!name.empty() && isSensitiveKey(name)) {
      const std::size_t equals = word.find('=');
      if (equals == std::string::npos) {
        line += word;
        valueFollows = true;
      } else {
        line.append(word, 0, equals + 1).append(kMaskedValue);
      }
      continue;
    }
    line += maskLines(word);
  }
  return line;
}

}  // namespace korvalen
