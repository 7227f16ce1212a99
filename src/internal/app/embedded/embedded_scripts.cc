/*
 * Looks up files compiled into embedded_scripts::kFiles by exact path, refusing unclean paths and
 * telling a directory apart from a missing file. Directories are not stored; a path counts as one
 * when some file name continues it with a slash.
 */
#include "embedded/embedded_scripts.h"

#include <fmt/format.h>

#include "embedded/embedded_scripts_data.h"

namespace korvalen {
namespace {

// A clean relative path: non-empty, no leading or trailing slash, and no
// empty, "." or ".." element ("." alone names the root).
bool validPath(std::string_view path) {
  if (path == ".") return true;
  if (path.empty()) return false;
  // Walks the path one element at a time; "a//b" fails on its empty middle element, and "a/" on
  // the empty element after the slash.
  while (true) {
    const size_t slash = path.find('/');
    const std::string_view element = path.substr(0, slash);
    if (element.empty() || element == "." || element == "..") return false;
    if (slash == std::string_view::npos) return true;
    path.remove_prefix(slash + 1);
  }
}

bool isDirectory(std::string_view path) {
  if (path == ".") return true;
  for (const auto& [name, content] : embedded_scripts::kFiles) {
    // The slash check makes "scripts" a directory of "scripts/x.py" while "scrip" is not one.
    if (name.size() > path.size() && name.starts_with(path) &&
        name[path.size()] == '/') {
      return true;
    }
  }
  return false;
}

}  // namespace

const Error& errEmbeddedFileNotFound() {
  static const Error err = sentinelError("file does not exist");
  return err;
}

Expected<std::string_view> readEmbeddedFile(std::string_view path) {
  // Validity is checked first, so "../x" reports invalid argument rather than a missing file.
  if (!validPath(path)) return errorf("open {}: invalid argument", path);
  for (const auto& [name, content] : embedded_scripts::kFiles) {
    if (name == path) return content;
  }
  if (isDirectory(path)) return errorf("read {}: is a directory", path);
  return wrapError(errEmbeddedFileNotFound(), fmt::format("open {}", path));
}

std::vector<std::string_view> embeddedFileNames() {
  std::vector<std::string_view> names;
  names.reserve(embedded_scripts::kFiles.size());
  for (const auto& [name, content] : embedded_scripts::kFiles) {
    names.push_back(name);
  }
  return names;
}

}  // namespace korvalen
