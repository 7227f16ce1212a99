/*
 * Keeps one backup of a deployment running at a time by holding an exclusive flock on a file in
 * the backup directory. The file name comes from the backend and target with unsafe bytes
 * replaced, and it is checked as a single path component. The file is opened without following
 * links and without blocking, confirmed to be a regular file, and locked without waiting. If the
 * lock is taken, the holder's text is read back for the refusal message. If not, the file is
 * truncated and this owner's text written. The open descriptor moves into the returned BackupLock,
 * which holds the lock for as long as it lives.
 */
#include "backup/backup_lock.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/errno_error.h"
#include "core/path_component.h"
#include "core/path_join.h"
#include "core/quoted_text.h"

namespace korvalen {
namespace {

// Deployment names are short; a longer one still makes a valid file name.
constexpr std::size_t kMaxNamePart = 120;

// Each byte is kept or replaced with "_" on its own, after cutting to 120 bytes. For example,
// "../../etc" becomes ".._.._etc", each byte of a multibyte character becomes "_", and an empty
// text becomes "_".
std::string safeNamePart(std::string_view text) {
  std::string part;
  for (char c : text.substr(0, kMaxNamePart)) {
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                      (c >= '0' && c <= '9') || c == '.' || c == '_' ||
                      c == '-';
    part += kept ? c : '_';
  }
  return part.empty() ? "_" : part;
}

// What the holder wrote; a holder between its lock and its write leaves
// the file empty.
std::string readOwnerText(int fd) {
  char buffer[1024];
  // pread reads at offset 0 without moving the file offset. An error or an empty file yields "",
  // which the caller reports as an owner not yet written.
  const ssize_t n = ::pread(fd, buffer, sizeof buffer, 0);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : "";
}

}  // namespace

std::string deploymentLabel(std::string_view backend, std::string_view target) {
  if (backend == "docker") return "Compose project " + quoteText(target);
  if (backend == "kubernetes") return "namespace " + quoteText(target);
  // Any other backend is named as is, followed by the quoted target.
  return fmt::format("{} {}", backend, quoteText(target));
}

std::string backupLockFileName(std::string_view backend,
                               std::string_view target) {
  return ".korvalen_backup_lock_" + safeNamePart(backend) + "_" +
         safeNamePart(target);
}

Expected<BackupLock> BackupLock::acquire(const std::string& dir,
                                         std::string_view backend,
                                         std::string_view target,
                                         const BackupOwner& owner) {
  const std::string name = backupLockFileName(backend, target);
  // The name is checked before joining, so the path stays directly inside `dir`.
  if (Error err = checkPathComponent(name)) return err;
  const std::string path = joinPath(dir, name);
  auto failed = [&](const Error& err) {
    return wrapError(err, "failed to take the backup lock " + path);
  };
  // O_NONBLOCK: a FIFO planted at the name must not hang the open.
  UniqueFd fd(::open(path.c_str(),
                     O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
                     0600));
  // With O_NOFOLLOW, a symbolic link at the name makes the open fail, and the link's target is
  // left alone.
  if (!fd.valid()) return failed(fileError("open", path, errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    return failed(fileError("fstat", path, errno));
  }
  // fstat runs on the opened descriptor, so the check applies to the very file that gets locked. A
  // FIFO, which O_NONBLOCK let the open reach, is refused here.
  if (!S_ISREG(info.st_mode)) {
    return failed(makeError("not a regular file"));
  }
  // LOCK_NB makes a held lock fail at once instead of waiting. A call interrupted by a signal is
  // retried.
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) {
      const std::string holder = readOwnerText(fd.get());
      return errorf(
          "another backup of {} is already running ({}; lock file {}); wait "
          "for it to finish",
          deploymentLabel(backend, target),
          holder.empty() ? std::string("its owner not yet written")
                         : describeBackupOwner(holder),
          path);
    }
    return failed(fileError("flock", path, errno));
  }
  const std::string text = owner.text() + "\n";
  // Truncating first means a shorter owner text cannot leave the tail of an earlier, longer one in
  // the file.
  if (::ftruncate(fd.get(), 0) != 0) {
    return failed(fileError("truncate", path, errno));
  }
  const ssize_t written = ::pwrite(fd.get(), text.data(), text.size(), 0);
  if (written != static_cast<ssize_t>(text.size())) {
    // A short write sets no errno, so it is reported as EIO.
    return failed(fileError("write", path, written < 0 ? errno : EIO));
  }
  return BackupLock(std::move(fd), path);
}

}  // namespace korvalen
