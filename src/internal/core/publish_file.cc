#include "core/publish_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include "core/errno_error.h"
#include "core/log.h"
#include "core/path_join.h"

namespace korvalen {
namespace {

// Far more runs than can finish within one second; beyond it something is
// wrong with the directory.
constexpr int kMaxNameAttempts = 1000;

Error renameError(const std::string& from, const std::string& to, int code) {
  return fileError("rename", fmt::format("{} {}", from, to), code);
}

// The file system or the kernel does not know the flag.
bool flagRefused(int code) {
  return code == EINVAL || code == ENOSYS || code == EOPNOTSUPP;
}

bool taken(const Error& err) {
  const auto* system = findError<SystemError>(err);
  return system != nullptr && system->code() == EEXIST;
}

}  // namespace

Error renameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                  RENAME_NOREPLACE) == 0) {
    return Error();
  }
  const int code = errno;
  if (!flagRefused(code)) return renameError(from, to, code);
  return moveByLink(from, to);
}

Error moveByLink(const std::string& from, const std::string& to) {
  // linkat without AT_SYMLINK_FOLLOW links `from` itself, never a target,
  // and fails with EEXIST on any entry at `to`.
  if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) != 0) {
    return renameError(from, to, errno);
  }
  // The file is published either way; a name left behind at `from` only
  // costs its directory entry.
  if (::unlink(from.c_str()) != 0) {
    log::debug(fmt::format("Failed to remove {} after linking it as {}: {}",
                           from, to, errnoText(errno)));
  }
  return Error();
}

Expected<std::string> publishUnderFreeName(const std::string& from,
                                           const std::string& dir,
                                           std::string_view stem,
                                           std::string_view extension) {
  Error err;
  for (int number = 1; number <= kMaxNameAttempts; ++number) {
    const std::string name =
        number == 1 ? fmt::format("{}{}", stem, extension)
                    : fmt::format("{}_{}{}", stem, number, extension);
    const std::string path = joinPath(dir, name);
    err = renameNoReplace(from, path);
    if (!err) return path;
    if (!taken(err)) return err;
  }
  return err;
}

}  // namespace korvalen
