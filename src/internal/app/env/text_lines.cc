#include "env/text_lines.h"

#include <algorithm>

#include "core/text_trim.h"

namespace korvalen {

std::vector<std::string> nonEmptyLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line = trimSpace(text.substr(start, end - start));
    if (!line.empty()) lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

std::vector<std::string> unique(std::vector<std::string> texts) {
  // Sorting first makes repeats neighbours; the first occurrence and a
  // later equal one are indistinguishable, so which one stays is moot.
  std::sort(texts.begin(), texts.end());
  texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
  return texts;
}

}  // namespace korvalen
