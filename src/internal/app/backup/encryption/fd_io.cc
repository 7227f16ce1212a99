/*
 * Loops read and write until the whole requested size has moved, retrying calls that a signal
 * interrupted and turning errno failures into errors named after the call.
 */
#include "backup/encryption/fd_io.h"

#include <unistd.h>

#include <cerrno>

#include "core/errno_error.h"

namespace korvalen {

Expected<std::size_t> readFull(int fd, void* buffer, std::size_t size) {
  auto* out = static_cast<unsigned char*>(buffer);
  std::size_t filled = 0;
  while (filled < size) {
    const ssize_t n = ::read(fd, out + filled, size - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errnoError("read", errno);
    }
    // End of file stops the loop early; the caller compares the returned count with size to detect
    // a short file.
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  return filled;
}

Error writeFull(int fd, const void* data, std::size_t size) {
  const auto* in = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, in, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errnoError("write", errno);
    }
    in += n;
    // A short write advances the pointer and retries with the remainder.
    size -= static_cast<std::size_t>(n);
  }
  return Error();
}

}  // namespace korvalen
