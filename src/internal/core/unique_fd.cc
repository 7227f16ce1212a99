#include "core/unique_fd.h"

#include <unistd.h>

#include <cerrno>

#include "core/errno_error.h"

namespace korvalen {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}

int UniqueFd::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Error UniqueFd::close() {
  if (fd_ < 0) return Error();
  const int rc = ::close(release());
  // EINTR still frees the descriptor on Linux, so it is not a failure.
  if (rc != 0 && errno != EINTR) return errnoError("close", errno);
  return Error();
}

}  // namespace korvalen
