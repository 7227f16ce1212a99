#include "collect/backup_collector.h"

#include <dirent.h>
#include <fnmatch.h>

#include <fmt/format.h>
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <set>
#include <utility>

#include "collect/skip_rules.h"
#include "core/errno_error.h"
#include "core/log.h"
#include "env/korvalen_ops.h"

namespace korvalen {
namespace {

constexpr const char* kArchivePattern = "korvalen_backup_*.tar.gz";

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// `name` inside `dir` as a glob over "dir/pattern" would list it: an empty
// directory is the working directory and lists bare names.
std::string entryPath(const std::string& dir, const char* name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

Expected<std::vector<std::string>> matchingEntries(const std::string& dir) {
  std::unique_ptr<DIR, DirCloser> handle(
      ::opendir(dir.empty() ? "." : dir.c_str()));
  if (!handle) {
    if (errno == ENOENT) return std::vector<std::string>();
    return fileError("open", dir, errno);
  }
  std::vector<std::string> paths;
  errno = 0;
  while (const dirent* entry = ::readdir(handle.get())) {
    if (::fnmatch(kArchivePattern, entry->d_name, 0) == 0) {
      paths.push_back(entryPath(dir, entry->d_name));
    }
    errno = 0;
  }
  if (errno != 0) return fileError("readdir", dir, errno);
  std::sort(paths.begin(), paths.end());
  return paths;
}

// The path made absolute against the working directory, or as listed
// when that cannot be done.
std::string absolutePath(const std::string& path) {
  std::error_code failure;
  std::filesystem::path absolute = std::filesystem::absolute(path, failure);
  if (failure) return path;
  return absolute.lexically_normal().string();
}

Error runBackupCollector(CollectContext& cc, const BackupRunner& runner) {
  Expected<std::string> archive = runner(cc);
  if (!archive) {
    return wrapError(archive.error(), "backup failed");
  }
  if (!archive->empty()) cc.setArtifact(std::move(*archive));
  return Error();
}

}  // namespace

Expected<std::vector<std::string>> listBackupArchives(const std::string& dir) {
  Expected<std::vector<std::string>> paths = matchingEntries(dir);
  if (!paths) {
    return wrapf(paths.error(), "failed to list backup archives in {}", dir);
  }
  return paths;
}

std::string newestNewArchive(const std::vector<std::string>& before,
                             const std::vector<std::string>& after) {
  const std::set<std::string> existing(before.begin(), before.end());
  std::string newest;
  for (const std::string& path : after) {
    if (!existing.contains(path) && path > newest) newest = path;
  }
  return newest;
}

Expected<std::string> runStandardBackup(CollectContext& cc,
                                        const BackupEngine& engine) {
  // A snapshot backup writes no archive into the backup directory: its
  // snapshots are in the repository, and the manifest entry names none.
  if (cc.ops.config().backend.isPlakar()) {
    if (Error err = engine(cc)) return err;
    return std::string();
  }
  const std::string dir = cc.ops.config().backupDir;
  Expected<std::vector<std::string>> before = listBackupArchives(dir);
  if (!before) return before.error();
  if (Error err = engine(cc)) return err;
  Expected<std::vector<std::string>> after = listBackupArchives(dir);
  if (!after) return after.error();
  const std::string newest = newestNewArchive(*before, *after);
  if (newest.empty()) {
    log::warn(fmt::format(
        "Backup completed but no new archive was found in {}; the manifest "
        "entry will carry no artifact path",
        dir));
    return std::string();
  }
  return absolutePath(newest);
}

Collector includeBackupCollector(BackupRunner runner) {
  return {"backup", skipUnlessRequested(&CollectOptions::includeBackup),
          [runner = std::move(runner)](CollectContext& cc) {
            return runBackupCollector(cc, runner);
          },
          // It stops and starts services: a collector beside it would
          // read a deployment half down.
          Concurrency::Alone};
}

}  // namespace korvalen
