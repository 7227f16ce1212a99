/*
 * Walks a directory tree depth-first. walkTree lstats the root and passes it to walkEntry.
 * walkEntry calls the visitor and, for a directory, recurses through walkChildren. walkChildren
 * reads and byte-sorts the directory's names, then lstats and visits each child in turn, so a
 * whole subtree is finished before the next sibling. The first error from the visitor, from lstat
 * or from reading a directory is returned unchanged up the recursion and ends the walk.
 */
#include "archive/tree_walk.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "core/errno_error.h"

namespace korvalen {
namespace {

std::string joinName(const std::string& parent, const std::string& child) {
  // With parent "." a child "d" is named "d", not "./d". Only the name drops the prefix; the path
  // to open is still built from dir.path.
  if (parent == ".") return child;
  return parent + "/" + child;
}

Expected<std::vector<std::string>> readDirectoryNames(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return fileError("open", path, errno);
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on failure. Clearing errno before each call is the
    // only way to tell the two apart afterwards.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    if (std::strcmp(entry->d_name, ".") == 0 ||
        std::strcmp(entry->d_name, "..") == 0) {
      continue;
    }
    names.emplace_back(entry->d_name);
  }
  // Saved before closedir, because closedir may overwrite errno.
  const int readErrno = errno;
  ::closedir(dir);
  if (readErrno != 0) return fileError("readdirent", path, readErrno);
  // std::string orders by unsigned bytes, which is the order the archive's
  // readers expect regardless of locale.
  std::sort(names.begin(), names.end());
  return names;
}

// Declared ahead because walkEntry and walkChildren call each other.
Error walkEntry(WalkEntry& entry, const WalkVisitor& visit);

Error walkChildren(const WalkEntry& dir, const WalkVisitor& visit) {
  Expected<std::vector<std::string>> names = readDirectoryNames(dir.path);
  if (!names) return names.error();
  for (const std::string& name : *names) {
    // path and name grow separately: path from the real root path, name from rootName. The stat
    // info is left empty until the lstat below fills it.
    WalkEntry child{dir.path + "/" + name, joinName(dir.name, name), {}};
    if (::lstat(child.path.c_str(), &child.info) != 0) {
      return fileError("lstat", child.path, errno);
    }
    if (Error err = walkEntry(child, visit)) return err;
  }
  return Error();
}

Error walkEntry(WalkEntry& entry, const WalkVisitor& visit) {
  if (Error err = visit(entry)) return err;
  // Entries were lstat-ed, so a symbolic link to a directory is not S_ISDIR here and is never
  // entered.
  if (!S_ISDIR(entry.info.st_mode)) return Error();
  return walkChildren(entry, visit);
}

}  // namespace

Error walkTree(const std::string& rootPath, const std::string& rootName,
               const WalkVisitor& visit) {
  WalkEntry root{rootPath, rootName, {}};
  if (::lstat(root.path.c_str(), &root.info) != 0) {
    return fileError("lstat", root.path, errno);
  }
  return walkEntry(root, visit);
}

}  // namespace korvalen
