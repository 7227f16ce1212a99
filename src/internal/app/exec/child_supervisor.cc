/*
 * Drives one child to its end from a single loop. Each round of run() enforces the kill and grace
 * limits, then polls the wake eventfd, the context's cancel descriptor, the child's exit
 * descriptor, the input pipe and each output pipe. It writes pending input and hands read chunks
 * to their sinks. requestStop and requestKill only set a flag and wake the poll. finish() reaps
 * the child, then reports its exit error, a context error after a kill or give-up, or the first
 * read error, in that order.
 */
#include "exec/child_supervisor.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>

#include "core/errno_error.h"
#include "exec/os_pipe.h"

namespace korvalen {
namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

// Descriptors of one poll() call; an index of -1 stands for "not polled".
struct PollSet {
  std::vector<pollfd> fds;

  int add(int fd, short events) {
    fds.push_back(pollfd{fd, events, 0});
    return static_cast<int>(fds.size()) - 1;
  }
  // Index -1 reads as no events, so unpolled descriptors need no special case.
  short revents(int index) const { return index < 0 ? 0 : fds[index].revents; }
};

}  // namespace

Expected<std::unique_ptr<ChildSupervisor>> ChildSupervisor::create(
    std::shared_ptr<ChildProcess> child, Context ctx) {
  // Non-blocking, so draining it in pollOnce never stalls. Each wake() adds to its counter, and
  // one read resets the counter to zero.
  const int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd < 0) return errnoError("eventfd", errno);
  return std::unique_ptr<ChildSupervisor>(
      new ChildSupervisor(std::move(child), std::move(ctx), UniqueFd(wakeFd)));
}

ChildSupervisor::ChildSupervisor(std::shared_ptr<ChildProcess> child,
                                 Context ctx, UniqueFd wakeFd)
    : child_(std::move(child)),
      ctx_(std::move(ctx)),
      wakeFd_(std::move(wakeFd)),
      buffer_(new char[kReadChunk]) {}

Error ChildSupervisor::setInput(UniqueFd fd, std::string text) {
  Error err = setNonBlocking(fd.get());
  // Taken over even on failure, so the secret text is wiped either way.
  input_.emplace(std::move(fd), std::move(text));
  // A descriptor that could not be made non-blocking is abandoned at once, so its input is not
  // written.
  if (err) input_->abandon();
  return err;
}

Error ChildSupervisor::addOutput(UniqueFd fd, Sink sink) {
  if (Error err = setNonBlocking(fd.get())) return err;
  outputs_.push_back(Output{std::move(fd), std::move(sink)});
  return Error();
}

void ChildSupervisor::run() {
  for (;;) {
    // A run that completed is never killed after the fact, even when its
    // deadline passes in the same round.
    if (finished()) return;
    enforceLimits();
    // enforceLimits may give up on the outputs, and that alone can finish the run.
    if (finished()) return;
    pollOnce();
  }
}

void ChildSupervisor::requestStop() {
  // The write to the eventfd makes a blocked poll return, so the next round sees the flag.
  stopRequested_ = true;
  wake();
}

void ChildSupervisor::requestKill() {
  killRequested_ = true;
  wake();
}

Error ChildSupervisor::finish() {
  Error exitError = child_->reap();
  if (exitError) return exitError;
  // A context error is reported only when this supervisor killed the child or gave up on its
  // outputs.
  if (killed_ || gaveUp_) {
    if (Error err = ctx_.err()) return err;
  }
  return readError_;
}

void ChildSupervisor::enforceLimits() {
  // killed_ makes the kill happen at most once.
  if (!killed_ && (killRequested_ || ctx_.done())) killNow();
  // The grace period starts only once the child has both been killed and exited, because its
  // output pipes can stay open after that. Its end is fixed once, at kGrace past that moment.
  if (killed_ && exited_ && !graceEnd_) {
    graceEnd_ = Clock::now() + kGrace;
  }
  if (graceEnd_ && !gaveUp_ && Clock::now() >= *graceEnd_) giveUp();
}

bool ChildSupervisor::finished() const {
  if (failed_) return true;
  const bool inputDone = !input_ || !input_->pending();
  const bool settled = exited_ && inputDone && outputs_.empty();
  // untilStopped_ keeps a settled run alive until requestStop.
  return settled && (!untilStopped_ || stopRequested_);
}

void ChildSupervisor::pollOnce() {
  PollSet set;
  const int wakeIndex = set.add(wakeFd_.get(), POLLIN);
  // After a kill the cancel descriptor is left out; a cancelled context would otherwise make every
  // poll return at once.
  if (!killed_) set.add(ctx_.cancelFd(), POLLIN);
  // The exit descriptor stays readable, so it is polled only until the exit is seen.
  const int exitIndex = exited_ ? -1 : set.add(child_->exitFd(), POLLIN);
  const bool writing = input_ && input_->pending();
  const int inputIndex = writing ? set.add(input_->fd(), POLLOUT) : -1;
  const int firstOutput = static_cast<int>(set.fds.size());
  for (const Output& output : outputs_) set.add(output.fd.get(), POLLIN);

  if (::poll(set.fds.data(), set.fds.size(), pollTimeoutMs()) < 0) {
    if (errno != EINTR) fail(errnoError("poll", errno));
    return;
  }
  if (set.revents(wakeIndex)) {
    std::uint64_t count = 0;
    // Reading resets the counter, so the next poll blocks again.
    [[maybe_unused]] ssize_t n = ::read(wakeFd_.get(), &count, sizeof count);
  }
  if (set.revents(exitIndex)) exited_ = true;
  if (set.revents(inputIndex)) input_->writeSome();
  for (std::size_t i = 0; i < outputs_.size(); i++) {
    if (set.revents(firstOutput + static_cast<int>(i))) readOutput(outputs_[i]);
  }
  // Finished outputs are removed only after the loop, so the indices into the poll set stay valid
  // while it runs.
  std::erase_if(outputs_, [](const Output& o) { return !o.fd.valid(); });
}

int ChildSupervisor::pollTimeoutMs() const {
  std::optional<Duration> wait;
  // After a kill the context's deadline no longer matters; only the grace end bounds the wait.
  if (!killed_) wait = ctx_.remaining();
  if (graceEnd_ && !gaveUp_) {
    const Duration toGraceEnd = *graceEnd_ - Clock::now();
    wait = wait ? std::min(*wait, toGraceEnd) : toGraceEnd;
  }
  if (!wait) return -1;
  // Rounded up, so that the loop never spins on a sub-millisecond rest.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*wait).count();
  // A passed deadline gives a negative value, clamped to 0, so poll returns at once. 1.2 ms rounds
  // up to 2, and no wait at all (-1) blocks until an event.
  return static_cast<int>(std::clamp<long long>(ms, 0, INT_MAX));
}

void ChildSupervisor::readOutput(Output& output) {
  const ssize_t n = ::read(output.fd.get(), buffer_.get(), kReadChunk);
  if (n > 0) {
    output.sink(std::string_view(buffer_.get(), static_cast<std::size_t>(n)));
  } else if (n == 0) {
    // End of file: the reset descriptor marks this output for removal.
    output.fd.reset();
  } else if (errno != EAGAIN && errno != EINTR) {
    // Only the first read error is kept. EAGAIN and EINTR leave the output in place for the next
    // round.
    if (!readError_) readError_ = errnoError("read", errno);
    output.fd.reset();
  }
}

void ChildSupervisor::killNow() {
  child_->killGroup();
  killed_ = true;
  // Input still pending is abandoned, since the killed child can no longer read it.
  if (input_) input_->abandon();
}

void ChildSupervisor::giveUp() {
  gaveUp_ = true;
  // Unread output is dropped with its descriptors, so a pipe still held open by another process
  // cannot keep the loop waiting.
  outputs_.clear();
  if (input_) input_->abandon();
  if (giveUpHook_) giveUpHook_();
}

// poll() itself failed (out of memory); nothing can be watched any more, so
// the child is killed, its outputs are given up, and the caller's reap finds
// it dead.
void ChildSupervisor::fail(Error err) {
  if (!readError_) {
    readError_ = std::move(err);
  } else {
    consumeError(std::move(err));  // the first failure is the one reported
  }
  killNow();
  giveUp();
  failed_ = true;
}

void ChildSupervisor::wake() {
  const std::uint64_t one = 1;
  // Adds one to the eventfd counter; the result of the write is not checked.
  [[maybe_unused]] ssize_t n = ::write(wakeFd_.get(), &one, sizeof one);
}

}  // namespace korvalen
