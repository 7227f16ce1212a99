#include "backup/retention/local_location.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "core/errno_error.h"
#include "core/file_type.h"
#include "core/log.h"
#include "core/path_join.h"
#include "core/quoted_text.h"

namespace korvalen {
namespace {

struct DirClose {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

Expected<std::vector<BackupRef>> LocalLocation::list(const Context& ctx) {
  (void)ctx;  // one directory read; nothing to wait for
  auto failed = [&](const Error& cause) {
    return wrapf(cause, "failed to list backups in {}", dir_);
  };
  const std::string dir = dir_.empty() ? "." : dir_;
  std::unique_ptr<DIR, DirClose> handle(::opendir(dir.c_str()));
  if (!handle) return failed(fileError("open", dir_, errno));
  const int dirFd = ::dirfd(handle.get());
  std::vector<BackupRef> refs;
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(handle.get());
    if (entry == nullptr) break;
    const std::string name = entry->d_name;
    if (!isBackupArchiveName(name)) continue;
    // The entry itself, never what a link points at.
    struct stat info {};
    if (::fstatat(dirFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      // Removed since the directory was read: not there to prune.
      if (errno == ENOENT) continue;
      return failed(fileError("stat", joinPath(dir_, name), errno));
    }
    if (!S_ISREG(info.st_mode)) continue;
    refs.push_back(BackupRef{name});
  }
  if (errno != 0) return failed(fileError("readdir", dir_, errno));
  return refs;
}

Error LocalLocation::remove(const Context& ctx, const BackupRef& backup) {
  (void)ctx;  // one unlink; nothing to wait for
  if (!isBackupArchiveName(backup.name)) {
    return errorf("refusing to delete {} from {}: not a backup archive name",
                  quoteText(backup.name), dir_);
  }
  const std::string path = joinPath(dir_, backup.name);
  struct stat info {};
  int code = 0;
  if (::lstat(path.c_str(), &info) != 0) {
    code = errno;
  } else if (!S_ISREG(info.st_mode)) {
    // Only files are backups: a link or a directory that has taken the
    // name since the listing is not this tool's to remove.
    return errorf("failed to delete backup {}: it is {}, not a backup file",
                  path, fileTypeName(info.st_mode));
  } else if (::unlink(path.c_str()) != 0) {
    code = errno;
  }
  if (code == ENOENT) {
    log::debug(
        fmt::format("Backup {} was already gone from {}", backup.name, name()));
    return Error();
  }
  if (code != 0) {
    return wrapf(fileError("remove", path, code), "failed to delete backup {}",
                 path);
  }
  return Error();
}

}  // namespace korvalen
