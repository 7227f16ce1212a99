/*
 * Wraps pipe2, fcntl flag changes and the pipe size request; failures become errno errors, except
 * in growPipeBuffer, whose result is ignored.
 */
#include "exec/os_pipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/errno_error.h"

namespace korvalen {

Expected<PipeEnds> makePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errnoError("pipe", errno);
  return PipeEnds{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

Error setNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return errnoError("fcntl", errno);
  // The flags read first are kept, so only O_NONBLOCK is added.
  if (::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    return errnoError("fcntl", errno);
  }
  return Error();
}

void growPipeBuffer(int fd, int bytes) {
  ::fcntl(fd, F_SETPIPE_SZ, bytes);
}

}  // namespace korvalen
