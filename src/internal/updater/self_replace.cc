#include "updater/self_replace.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "core/errno_error.h"
#include "core/log.h"
#include "core/unique_fd.h"

namespace korvalen::updater {
namespace {

struct DigestContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

std::string lowerHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (unsigned char byte : bytes) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0f]);
  }
  return text;
}

struct ReplacementPaths {
  std::string target;
  std::string fresh;     // .<name>.new
  std::string previous;  // .<name>.old
};

ReplacementPaths replacementPathsFor(const std::string& target) {
  const std::size_t slash = target.rfind('/');
  const std::string directory =
      slash == std::string::npos ? "" : target.substr(0, slash + 1);
  const std::string name =
      slash == std::string::npos ? target : target.substr(slash + 1);
  return {target, directory + "." + name + ".new",
          directory + "." + name + ".old"};
}

Error removeIfPresent(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return fileError("remove", path, errno);
  }
  return Error();
}

// A leftover file of an earlier run is removed first, so that the new one
// is created afresh and never written through a link someone put there.
Error writeNewExecutable(const std::string& path, std::string_view content) {
  if (Error err = removeIfPresent(path)) return err;
  UniqueFd fd(::open(path.c_str(),
                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                     0755));
  if (!fd.valid()) return fileError("create", path, errno);
  std::size_t written = 0;
  while (written < content.size()) {
    const ssize_t n =
        ::write(fd.get(), content.data() + written, content.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fileError("write", path, errno);
    written += static_cast<std::size_t>(n);
  }
  // The umask may have narrowed the mode; an executable must stay runnable.
  if (::fchmod(fd.get(), 0755) != 0) return fileError("chmod", path, errno);
  if (::fsync(fd.get()) != 0) return fileError("sync", path, errno);
  if (Error err = fd.close()) return wrapError(err, path);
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

std::string sha256Digest(std::string_view content) {
  std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!context ||
      EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1 ||
      EVP_DigestUpdate(context.get(), content.data(), content.size()) != 1 ||
      EVP_DigestFinal_ex(context.get(), digest, &length) != 1) {
    return "";
  }
  return std::string(reinterpret_cast<const char*>(digest), length);
}

Error replaceExecutable(std::string_view content, const std::string& targetPath,
                        std::string_view expectedDigest) {
  const std::string actual = sha256Digest(content);
  if (actual.empty()) return makeError("compute SHA-256 digest");
  if (actual != expectedDigest) {
    return errorf("Updated file has wrong checksum. Expected: {}, got: {}",
                  lowerHex(expectedDigest), lowerHex(actual));
  }
  const ReplacementPaths paths = replacementPathsFor(targetPath);
  if (Error err = writeNewExecutable(paths.fresh, content)) {
    removeOrWarn(paths.fresh);
    return err;
  }
  if (Error err = removeIfPresent(paths.previous)) {
    removeOrWarn(paths.fresh);
    return err;
  }
  if (Error err = renamePath(paths.target, paths.previous)) {
    removeOrWarn(paths.fresh);
    return err;
  }
  if (Error err = renamePath(paths.fresh, paths.target)) {
    if (Error rollback = renamePath(paths.previous, paths.target)) {
      return Error::of<RollbackError>(err, rollback);
    }
    removeOrWarn(paths.fresh);
    return err;
  }
  // The update is in place; a leftover old copy is only untidy.
  removeOrWarn(paths.previous);
  return Error();
}

}  // namespace korvalen::updater
