#include "core/write_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/errno_error.h"

namespace korvalen {
Error writeAll(int fd, const std::string& path, std::string_view content) {
  while (!content.empty()) {
    ssize_t written = ::write(fd, content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fileError("write", path, errno);
    }
    content.remove_prefix(static_cast<std::size_t>(written));
  }
  return Error();
}

Error writeWholeFile(const std::string& path, std::string_view content,
                     mode_t mode) {
  int fd = ::open(path.c_str(),
                  O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return fileError("open", path, errno);
  Error err = writeAll(fd, path, content);
  if (::close(fd) != 0 && !err) err = fileError("close", path, errno);
  return err;
}

Expected<UniqueFd> createNewFile(const std::string& path, mode_t mode) {
  // O_EXCL fails on any existing entry and, with O_CREAT, never follows a
  // link in the last component; O_NOFOLLOW says so once more.
  int fd = ::open(path.c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return fileError("open", path, errno);
  return UniqueFd(fd);
}

}  // namespace korvalen
