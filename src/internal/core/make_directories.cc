/*
 * Creates a directory and its missing parents by first recursing on the part before the last
 * slash, so the topmost missing level is made first. An existing directory counts as success, even
 * one made by another writer in the meantime.
 */
#include "core/make_directories.h"

#include <sys/stat.h>

#include <cerrno>

#include "core/errno_error.h"

namespace korvalen {
namespace {

bool isDirectory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

Error makeDirectories(const std::string& path, mode_t mode) {
  if (path.empty() || isDirectory(path)) return Error();
  std::string::size_type slash = path.find_last_of('/');
  // Stepping back over a run of slashes makes "h//i" recurse on "h" rather than "h/". A path whose
  // only slash is at position 0 stops recursing.
  while (slash != std::string::npos && slash > 0 && path[slash - 1] == '/') {
    --slash;
  }
  if (slash != std::string::npos && slash > 0) {
    if (Error err = makeDirectories(path.substr(0, slash), mode)) return err;
  }
  if (::mkdir(path.c_str(), mode) == 0) return Error();
  int mkdirErrno = errno;
  // Another writer may have made it meanwhile; that is as good.
  if (mkdirErrno == EEXIST && isDirectory(path)) return Error();
  // Something other than a directory at the path is reported as ENOTDIR, not EEXIST.
  if (mkdirErrno == EEXIST) mkdirErrno = ENOTDIR;
  return fileError("mkdir", path, mkdirErrno);
}

}  // namespace korvalen
