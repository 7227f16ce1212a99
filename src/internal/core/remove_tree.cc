#include "core/remove_tree.h"

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "core/errno_error.h"

namespace korvalen {
namespace {

// nftw's callback takes no user data; the walk runs on one thread and is
// not re-entered, so per-thread state is enough.
thread_local Error firstRemovalError;

void noteFailure(const char* operation, const char* path, int errnum) {
  if (!firstRemovalError) {
    firstRemovalError = fileError(operation, path, errnum);
  }
}

int removeEntry(const char* path, const struct stat*, int type, FTW*) {
  if (type == FTW_NS) {
    noteFailure("lstat", path, errno);
    return 0;
  }
  // A directory whose content could not be listed (FTW_DNR) still gets its
  // rmdir, whose failure then tells that something was left inside.
  const bool directory = type == FTW_DP || type == FTW_DNR;
  const int rc = directory ? ::rmdir(path) : ::unlink(path);
  if (rc != 0) {
    if (errno != ENOENT)
      noteFailure(directory ? "rmdir" : "unlink", path, errno);
  }
  return 0;
}

}  // namespace

Error removeTree(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return Error();
    return fileError("lstat", path, errno);
  }
  firstRemovalError = Error();
  if (::nftw(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS) != 0) {
    noteFailure("walk", path.c_str(), errno);
  }
  return std::exchange(firstRemovalError, Error());
}

}  // namespace korvalen
