/*
 * Computes SHA-256 digests of a staged backup's files, keyed by their path relative to the backup
 * root. calculateBackupChecksums walks database/ recursively, then adds prefect.dump through
 * calculateFileChecksum. Each file is streamed by FileReader into sha256Hex. Links are never
 * followed: directories are judged by the entry itself and files are opened with O_NOFOLLOW, so a
 * link fails the call.
 */
#include "backup/checksums.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <vector>

#include "core/errno_error.h"
#include "core/io.h"
#include "core/sha256.h"
#include "core/unique_fd.h"

namespace korvalen {
namespace {

// Reads a file descriptor the caller owns.
class FileReader : public Reader {
 public:
  FileReader(int fd, const std::string& path) : fd_(fd), path_(path) {}
  Expected<std::size_t> read(char* buffer, std::size_t size) override {
    while (true) {
      const ssize_t n = ::read(fd_, buffer, size);
      // Zero means end of file; a read interrupted by a signal is retried instead of failing.
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return fileError("read", path_, errno);
    }
  }

 private:
  int fd_;
  const std::string& path_;
};

}  // namespace

Expected<std::string> calculateSHA256(const std::string& path) {
  // O_NOFOLLOW makes opening a symbolic link fail instead of hashing what it points to.
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!file.valid()) return fileError("open", path, errno);
  FileReader reader(file.get(), path);
  return sha256Hex(reader);
}

Error calculateFileChecksum(const std::string& path, const std::string& key,
                            std::map<std::string, std::string>& checksums) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return Error();
    return wrapError(fileError("lstat", path, errno),
                     "failed to access " + key);
  }
  if (S_ISDIR(info.st_mode)) return Error();
  Expected<std::string> digest = calculateSHA256(path);
  if (!digest) {
    return wrapError(digest.error(),
                     "failed to calculate " + key + " checksum");
  }
  checksums[key] = *digest;
  return Error();
}

Expected<std::map<std::string, std::string>> calculateBackupChecksums(
    const std::string& backupRoot, bool skipTaskManager) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> checksums;
  auto walkFailure = [](const Error& err) {
    return wrapError(err, "failed to calculate Neo4j backup checksums");
  };
  std::error_code failure;
  fs::recursive_directory_iterator walk(backupRoot + "/database", failure);
  if (failure) {
    return walkFailure(
        errnoError("walk " + backupRoot + "/database", failure.value()));
  }
  // increment reports errors through `failure` instead of throwing; the loop stops, and the check
  // after it returns the error.
  for (; walk != fs::recursive_directory_iterator(); walk.increment(failure)) {
    if (failure) break;
    const fs::directory_entry& entry = *walk;
    std::error_code statusFailure;
    // symlink_status judges the entry itself, so a link to a directory is not skipped and then
    // fails to open below.
    if (fs::is_directory(entry.symlink_status(statusFailure))) continue;
    const std::string absolute = entry.path().string();
    std::string relative =
        fs::path(absolute).lexically_relative(backupRoot).generic_string();
    // Refuses an entry whose path does not lie under the root, which would otherwise yield a key
    // starting with "..".
    if (relative.empty() || relative.starts_with("..")) {
      return walkFailure(
          errorf("failed to get relative path for {}: outside {}", absolute,
                 backupRoot));
    }
    Expected<std::string> digest = calculateSHA256(absolute);
    if (!digest) {
      return walkFailure(wrapError(
          digest.error(), "failed to calculate checksum for " + relative));
    }
    checksums[relative] = *digest;
  }
  if (failure) {
    return walkFailure(
        errnoError("walk " + backupRoot + "/database", failure.value()));
  }
  if (!skipTaskManager) {
    if (Error err = calculateFileChecksum(backupRoot + "/prefect.dump",
                                          "prefect.dump", checksums)) {
      return err;
    }
  }
  return checksums;
}

}  // namespace korvalen
