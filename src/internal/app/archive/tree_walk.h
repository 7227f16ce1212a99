// A depth-first walk over a directory tree in a fixed order.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>

#include "core/error.h"

namespace korvalen {

struct WalkEntry {
  std::string path;  // the path to open: the root's path joined with name
  std::string name;  // relative name: rootName, then rootName/child/...
  struct stat info;  // from lstat: symbolic links are not followed
};

// Returning an error stops the walk with that error.
using WalkVisitor = std::function<Error(const WalkEntry&)>;

// Visits `rootPath` first (named `rootName`), then, for each directory, its
// entries in ascending byte order of their names, descending into each
// subdirectory before going on with the next entry. An entry that cannot
// be examined, or a directory that cannot be read, stops the walk with an
// error. With rootName ".", children are named without a "./" prefix.
Error walkTree(const std::string& rootPath, const std::string& rootName,
               const WalkVisitor& visit);

}  // namespace korvalen
