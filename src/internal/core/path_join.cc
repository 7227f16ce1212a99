/*
 * Cleans paths by lexical rules alone, without touching the file system, and joins a directory and
 * a name by cleaning their concatenation.
 */
#include "core/path_join.h"

#include <vector>

namespace korvalen {

std::string cleanPath(std::string_view path) {
  const bool rooted = !path.empty() && path.front() == '/';
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // The test is <= so that the empty part after a trailing slash is still visited; start moves
  // past the size after the last part.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part != "..") {
      parts.push_back(part);
    } else if (!parts.empty() && parts.back() != "..") {
      parts.pop_back();
    } else if (!rooted) {
      parts.push_back(part);  // above the start of a relative path
    }
  }
  std::string cleaned = rooted ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) cleaned += '/';
    cleaned += parts[i];
  }
  // "/" with no parts is not empty, so only a relative path can become ".".
  return cleaned.empty() ? "." : cleaned;
}

std::string joinPath(std::string_view dir, std::string_view name) {
  if (dir.empty()) return cleanPath(name);
  std::string joined(dir);
  joined += '/';
  joined += name;
  return cleanPath(joined);
}

}  // namespace korvalen
