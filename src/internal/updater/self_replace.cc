/*
 * Writes a downloaded executable to a hidden file beside the target, checks it, and swaps it in by
 * renames. create opens ".<name>.new" exclusively and starts a SHA-256 digest. append feeds each
 * chunk to both the digest and the file. install finishes the digest, syncs and closes the file,
 * then renames the target to ".<name>.old" and the new file to the target. ownsFile_ decides
 * whether discard, which the destructor also runs, deletes the new file. Calls go in the order
 * create, append, install.
 */
#include "updater/self_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "core/errno_error.h"
#include "core/log.h"

namespace korvalen::updater {
namespace {

// The directory part of the path, with its slash, and the name.
std::pair<std::string, std::string> splitTarget(const std::string& target) {
  // "/usr/local/bin/k" gives "/usr/local/bin/" and "k"; a bare "k" gives an empty directory, so
  // the hidden files land in the current directory.
  const std::size_t slash = target.rfind('/');
  if (slash == std::string::npos) return {"", target};
  return {target.substr(0, slash + 1), target.substr(slash + 1)};
}

Error removeIfPresent(const std::string& path) {
  // A file that is already gone counts as removed, so clean-up can run twice without an error.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return fileError("remove", path, errno);
  }
  return Error();
}

// Clean-up on a way out that already has its result.
void removeOrWarn(const std::string& path) {
  if (Error err = removeIfPresent(path)) {
    log::warn("Failed to remove a file of the update", {{"error", err}});
  }
}

Error renamePath(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return errorf("rename {} to {}: {}", from, to, errnoText(errno));
  }
  return Error();
}

}  // namespace

RollbackError::RollbackError(Error updateError, Error rollbackError)
    : ErrorNode(updateError.message() +
                    " (rollback: " + rollbackError.message() + ")",
                {updateError, rollbackError}) {}

Expected<StagedExecutable> StagedExecutable::create(
    const std::string& targetPath) {
  Expected<Sha256> digest = Sha256::start();
  if (!digest) return digest.error();
  const auto [directory, name] = splitTarget(targetPath);
  // This name must equal fresh_ as the constructor derives it, because discard removes the
  // constructor's path.
  const std::string fresh = directory + "." + name + ".new";
  if (Error err = removeIfPresent(fresh)) return err;
  // O_EXCL with O_NOFOLLOW refuses anything already at the path, including a link placed there
  // after the removal above.
  UniqueFd fd(::open(fresh.c_str(),
                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                     0755));
  if (!fd.valid()) return fileError("create", fresh, errno);
  // From here the staged object owns the file, so a failing fchmod removes it through the
  // destructor.
  StagedExecutable staged(targetPath, std::move(fd), std::move(digest).value());
  // The umask may have narrowed the mode; an executable must stay runnable.
  if (::fchmod(staged.fd_.get(), 0755) != 0) {
    return fileError("chmod", fresh, errno);
  }
  return staged;
}

StagedExecutable::StagedExecutable(std::string targetPath, UniqueFd fd,
                                   Sha256 digest)
    : target_(std::move(targetPath)),
      fd_(std::move(fd)),
      digest_(std::move(digest)) {
  const auto [directory, name] = splitTarget(target_);
  fresh_ = directory + "." + name + ".new";
  previous_ = directory + "." + name + ".old";
}

StagedExecutable::StagedExecutable(StagedExecutable&& other) noexcept
    : target_(std::move(other.target_)),
      fresh_(std::move(other.fresh_)),
      previous_(std::move(other.previous_)),
      fd_(std::move(other.fd_)),
      digest_(std::move(other.digest_)),
      ownsFile_(other.ownsFile_) {
  // The moved-from object gives up ownership, so only one destructor removes the file.
  other.ownsFile_ = false;
}

StagedExecutable::~StagedExecutable() {
  discard();
}

void StagedExecutable::discard() {
  fd_.reset();
  if (ownsFile_) removeOrWarn(fresh_);
  ownsFile_ = false;
}

Error StagedExecutable::append(std::string_view data) {
  if (Error err = digest_.add(data)) return err;
  // write may take fewer bytes than given; the loop sends the rest and retries after an
  // interruption.
  while (!data.empty()) {
    const ssize_t n = ::write(fd_.get(), data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fileError("write", fresh_, errno);
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return Error();
}

Error StagedExecutable::install(const Context& ctx,
                                std::string_view expectedDigest) {
  // finish yields the raw digest, which is compared byte for byte with expectedDigest; the message
  // shows both in hex.
  Expected<std::string> actual = digest_.finish();
  if (!actual) {
    discard();
    return actual.error();
  }
  if (*actual != expectedDigest) {
    discard();
    return errorf("Updated file has wrong checksum. Expected: {}, got: {}",
                  lowerHex(expectedDigest), lowerHex(*actual));
  }
  // The data reaches the disk before any rename, so the target never names a file that has not
  // been synced.
  if (::fsync(fd_.get()) != 0) {
    const Error err = fileError("sync", fresh_, errno);
    discard();
    return err;
  }
  if (Error err = fd_.close()) {
    discard();
    return wrapError(err, fresh_);
  }
  // The last moment to stop: from the first rename on, the replacement is
  // carried through, so that an interruption never leaves it half done.
  if (Error err = ctx.err()) {
    discard();
    return err;
  }
  // An ".old" file left by an earlier run is removed before the target is renamed to that name.
  if (Error err = removeIfPresent(previous_)) {
    discard();
    return err;
  }
  // If this rename fails, the target is still in place, and only the new file is discarded.
  if (Error err = renamePath(target_, previous_)) {
    discard();
    return err;
  }
  if (Error err = renamePath(fresh_, target_)) {
    // The new file could not take the target's name, so the old file is moved back; once that
    // succeeds, the new file is discarded.
    if (Error rollback = renamePath(previous_, target_)) {
      ownsFile_ = false;  // left for the operator beside the failure
      return Error::of<RollbackError>(err, rollback);
    }
    discard();
    return err;
  }
  // The new file now is the target, so discard must no longer remove it.
  ownsFile_ = false;
  // The update is in place; a leftover old copy is only untidy.
  removeOrWarn(previous_);
  return Error();
}

}  // namespace korvalen::updater
