#include "backup/free_backup_name.h"

#include <sys/stat.h>

#include <cerrno>

#include "backup/backup_metadata.h"
#include "core/errno_error.h"
#include "core/path_join.h"

namespace korvalen {
namespace {

// More than any burst of backups could take; a directory full of names
// ahead of the clock is not something to skip past silently.
constexpr int kMaxSecondsAhead = 3600;

// Whether anything (a file, a directory, a link, dangling or not) is at
// `path`.
Expected<bool> taken(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) return true;
  if (errno == ENOENT) return false;
  return fileError("stat", path, errno);
}

}  // namespace

Expected<std::string> freeBackupFilename(
    const std::string& dir, std::chrono::system_clock::time_point time) {
  for (int ahead = 0; ahead < kMaxSecondsAhead; ++ahead) {
    const std::string name =
        backupFilenameAt(time + std::chrono::seconds(ahead));
    bool free = true;
    for (const std::string& form : {name, name + ".enc"}) {
      Expected<bool> used = taken(joinPath(dir, form));
      if (!used) return used.error();
      if (*used) free = false;
    }
    if (free) return name;
  }
  return errorf(
      "no free backup archive name in {}: the names of the hour from {} on "
      "are all taken",
      dir, backupFilenameAt(time));
}

}  // namespace korvalen
