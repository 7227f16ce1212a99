/*
 * Implements the shared pipe channel. read registers itself in activeReads_ under the mutex, then
 * polls the non-blocking descriptor together with an eventfd that close and abandon write to, so a
 * blocked read wakes and checks which of the two happened. close leaves the descriptor to the last
 * finishing read, and finishRead closes it then.
 */
#include "exec/pipe_reader.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "core/errno_error.h"
#include "exec/os_pipe.h"

namespace korvalen {

const Error& errReaderClosed() {
  static const Error err = sentinelError("read: file already closed");
  return err;
}

Expected<std::shared_ptr<PipeChannel>> PipeChannel::open(UniqueFd readEnd) {
  // The read end is made non-blocking, so read returns EAGAIN and the loop can poll both
  // descriptors instead of blocking in read, where no wake-up would reach it.
  if (Error err = setNonBlocking(readEnd.get())) return err;
  const int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd < 0) return errnoError("eventfd", errno);
  return std::shared_ptr<PipeChannel>(
      new PipeChannel(std::move(readEnd), UniqueFd(wakeFd)));
}

PipeChannel::PipeChannel(UniqueFd fd, UniqueFd wakeFd)
    : fd_(std::move(fd)), wakeFd_(std::move(wakeFd)) {}

Expected<std::size_t> PipeChannel::read(char* buffer, std::size_t size) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return errReaderClosed();
    // After abandon, reads report the end of the stream (0 bytes) at once, without touching the
    // descriptor.
    if (abandoned_) return std::size_t{0};
    activeReads_++;
  }
  Expected<std::size_t> result = readWhenReady(buffer, size);
  finishRead();
  return result;
}

Error PipeChannel::close() {
  std::lock_guard lock(mutex_);
  if (closed_) return Error();
  closed_ = true;
  wake();
  // A read in progress still uses the descriptor; it closes it when done.
  if (activeReads_ > 0) return Error();
  return fd_.close();
}

void PipeChannel::abandon() {
  std::lock_guard lock(mutex_);
  abandoned_ = true;
  wake();
}

std::optional<Expected<std::size_t>> PipeChannel::stopReason() {
  std::lock_guard lock(mutex_);
  if (closed_) return Expected<std::size_t>(errReaderClosed());
  if (abandoned_) return Expected<std::size_t>(std::size_t{0});
  return std::nullopt;
}

// The descriptor is used without the lock: close() leaves it open while
// activeReads_ counts this read.
Expected<std::size_t> PipeChannel::readWhenReady(char* buffer,
                                                 std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd_.get(), buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EAGAIN && errno != EINTR) return errnoError("read", errno);
    pollfd fds[2] = {{fd_.get(), POLLIN, 0}, {wakeFd_.get(), POLLIN, 0}};
    // EINTR from poll falls through, and the loop retries the read.
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
      return errnoError("poll", errno);
    }
    // Only the eventfd's readiness leads to checking the flags; data or a hang-up on the pipe
    // loops back to read, which then returns the bytes, or 0 at the end of the stream.
    if (fds[1].revents != 0) {
      if (auto reason = stopReason()) return *reason;
    }
  }
}

void PipeChannel::finishRead() {
  std::lock_guard lock(mutex_);
  activeReads_--;
  // The last read to finish after close() closes the descriptor that close() left open.
  if (closed_ && activeReads_ == 0) fd_.reset();
}

// The eventfd is never drained: once closed or abandoned, every later poll
// must return at once.
void PipeChannel::wake() {
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wakeFd_.get(), &one, sizeof one);
}

}  // namespace korvalen
