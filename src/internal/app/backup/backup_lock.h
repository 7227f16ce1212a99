// One backup of a deployment at a time. Two backups at once would
// interleave their stops, freezes and restarts and share the fixed work
// paths in the containers; a second one is refused, naming the first.
#pragma once

#include <string>
#include <string_view>

#include "backup/backup_owner.h"
#include "core/error.h"
#include "core/unique_fd.h"

namespace korvalen {

// How a message names the deployment: Compose project "kv", namespace
// "korvalen".
std::string deploymentLabel(std::string_view backend, std::string_view target);

// ".korvalen_backup_lock_<backend>_<target>", every byte outside letters,
// digits, ".", "_" and "-" turned into "_": one path component that the
// backup list and retention never take for an archive.
std::string backupLockFileName(std::string_view backend,
                               std::string_view target);

// The deployment's lock file in the backup directory, held with an
// exclusive flock for as long as the object lives; the lock goes with the
// process, whatever ends it.
class BackupLock {
 public:
  // Opens or creates (0600, never through a symbolic link) the lock file in
  // `dir`, which must exist, takes the lock without waiting and writes
  // `owner` into it. A lock another process holds fails with "another
  // backup of <deployment> is already running (<owner>; lock file
  // <path>); wait for it to finish".
  static Expected<BackupLock> acquire(const std::string& dir,
                                      std::string_view backend,
                                      std::string_view target,
                                      const BackupOwner& owner);

  const std::string& path() const { return path_; }

 private:
  BackupLock(UniqueFd fd, std::string path)
      : fd_(std::move(fd)), path_(std::move(path)) {}
  UniqueFd fd_;
  std::string path_;
};

}  // namespace korvalen
