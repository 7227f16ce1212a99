#include "archive/tar_file_copier.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/errno_error.h"

namespace korvalen {
namespace {

constexpr std::size_t kCopyBufferSize = 256 * 1024;

bool sameFile(int fd, const WalkEntry& entry) {
  struct stat opened {};
  return ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
         opened.st_dev == entry.info.st_dev &&
         opened.st_ino == entry.info.st_ino;
}

}  // namespace

TarFileCopier::TarFileCopier(TarStreamWriter& tar, Context context)
    : tar_(tar), context_(std::move(context)), buffer_(kCopyBufferSize) {}

Error TarFileCopier::copy(const WalkEntry& entry) {
  // If the file was swapped since the walk saw it, fail instead of
  // archiving something else: O_NOFOLLOW refuses a link, O_NONBLOCK keeps
  // a FIFO from blocking the open, and the identity check catches both
  // and any other file put in its place.
  int fd = ::open(entry.path.c_str(),
                  O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return fileError("open", entry.path, errno);
  Error err = sameFile(fd, entry) ? copyFrom(fd, entry)
                                  : errorf(
                                        "file {} was replaced while being "
                                        "archived",
                                        entry.path);
  ::close(fd);  // opened read-only: closing cannot lose data
  return err;
}

Error TarFileCopier::copyFrom(int fd, const WalkEntry& entry) {
  auto remaining = static_cast<std::size_t>(entry.info.st_size);
  while (remaining > 0) {
    if (Error err = context_.err()) return err;
    Expected<std::size_t> got = readSome(fd, entry, remaining);
    if (!got) return got.error();
    if (*got == 0) {
      return errorf("file {} shrank while being archived", entry.path);
    }
    if (Error err = tar_.writeData({buffer_.data(), *got})) return err;
    remaining -= *got;
  }
  Expected<std::size_t> extra = readSome(fd, entry, 1);
  if (!extra) return extra.error();
  if (*extra != 0) {
    return errorf("file {} grew while being archived", entry.path);
  }
  return Error();
}

Expected<std::size_t> TarFileCopier::readSome(int fd, const WalkEntry& entry,
                                              std::size_t limit) {
  for (;;) {
    ssize_t got = ::read(fd, buffer_.data(), std::min(limit, buffer_.size()));
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return fileError("read", entry.path, errno);
  }
}

}  // namespace korvalen
