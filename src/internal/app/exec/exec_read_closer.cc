#include "exec/exec_read_closer.h"

#include <fmt/format.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/thread_start.h"
#include "exec/stream_errors.h"

namespace korvalen {

// The queue with room for exactly one result, and the buffer that the
// background read fills. Bytes reach the caller's buffer only by a copy made
// in read(), so a read that completes after its call timed out never writes
// into memory the caller has reused.
struct ExecReadCloser::Slot {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<Expected<std::size_t>> result;
  std::vector<char> buffer;

  // The result of a read that completed after its call timed out has no
  // one left to report to.
  ~Slot() {
    if (result) consumeError(*result);
  }

  // Never blocks: the slot is empty whenever a read is started.
  void deliver(Expected<std::size_t> outcome) {
    std::lock_guard lock(mutex);
    result = std::move(outcome);
    ready.notify_one();
  }
};

ExecReadCloser::ExecReadCloser(std::unique_ptr<ReadCloser> reader,
                               WaitFunction wait, std::function<void()> cleanup,
                               Duration idleTimeout, KillFunction kill)
    : reader_(std::move(reader)),
      wait_(std::move(wait)),
      cleanup_(std::move(cleanup)),
      kill_(std::move(kill)),
      idleTimeout_(idleTimeout) {}

ExecReadCloser::~ExecReadCloser() {
  // A caller that wants the outcome calls close() itself.
  consumeError(close());
}

Expected<std::size_t> ExecReadCloser::read(char* buffer, std::size_t size) {
  if (timedOut_) return errStreamIdleTimeout();
  if (idleTimeout_ <= Duration::zero()) return reader_->read(buffer, size);
  return limitedRead(buffer, size);
}

Expected<std::size_t> ExecReadCloser::limitedRead(char* buffer,
                                                  std::size_t size) {
  if (Error err = startBackgroundRead(size)) return err;
  if (!timer_) timer_.emplace();
  timer_->arm(idleTimeout_);
  std::unique_lock lock(slot_->mutex);
  const bool delivered = slot_->ready.wait_until(
      lock, timer_->expiry(), [this] { return slot_->result.has_value(); });
  if (!delivered) {
    lock.unlock();
    return timeOut();
  }
  Expected<std::size_t> outcome = std::move(*slot_->result);
  slot_->result.reset();
  lock.unlock();
  if (outcome && *outcome > 0) {
    std::memcpy(buffer, slot_->buffer.data(), *outcome);
  }
  return outcome;
}

Error ExecReadCloser::startBackgroundRead(std::size_t size) {
  // The previous background read has delivered, so joining is immediate.
  joinBackgroundRead();
  if (!slot_) slot_ = std::make_shared<Slot>();
  if (slot_->buffer.size() < size) slot_->buffer.resize(size);
  Expected<std::thread> thread =
      startThread([reader = reader_, slot = slot_, size] {
        slot->deliver(reader->read(slot->buffer.data(), size));
      });
  if (!thread) return thread.error();
  backgroundRead_ = std::move(*thread);
  return Error();
}

// The late result of the pending read lands in the slot and is dropped.
Expected<std::size_t> ExecReadCloser::timeOut() {
  timedOut_ = true;
  consumeError(reader_->close());  // the idle timeout is the failure
  return wrapWithText(errStreamIdleTimeout(),
                      fmt::format("stream idle timeout after {} with no data",
                                  formatDuration(idleTimeout_)));
}

void ExecReadCloser::joinBackgroundRead() {
  if (backgroundRead_.joinable()) backgroundRead_.join();
}

Error ExecReadCloser::close() {
  if (closed_) return Error();
  closed_ = true;
  if (timer_) timer_->stop();
  Error closeError = reader_->close();
  // After a time-out the command is killed before it is waited for: the
  // wait alone would block for as long as a silent command keeps running.
  if (timedOut_ && kill_) kill_();
  // Closing the reader released a read still pending after a time-out.
  joinBackgroundRead();
  Error waitError = wait_ ? wait_() : Error();
  if (cleanup_) cleanup_();
  if (waitError) {
    // How the command ended says more than the pipe it was read through.
    consumeError(std::move(closeError));
    return waitError;
  }
  return closeError;
}

}  // namespace korvalen
