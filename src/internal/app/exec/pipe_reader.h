// The tool's read end of a child's output pipe, as a ReadCloser.
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "core/error.h"
#include "core/io.h"
#include "core/unique_fd.h"

namespace korvalen {

// Shared by the reader handed to the caller, the command's wait function
// and its supervisor, so that each can end a read that is blocked in
// another thread:
// - close() makes a blocked read() return an error at once, and closes the
//   descriptor as soon as no read() is using it (closing a descriptor under
//   a blocked read() would neither wake it nor be safe);
// - abandon() makes read() report the end of the stream, used when the
//   supervisor gave the output up after killing the command.
class PipeChannel {
 public:
  static Expected<std::shared_ptr<PipeChannel>> open(UniqueFd readEnd);
  PipeChannel(const PipeChannel&) = delete;
  PipeChannel& operator=(const PipeChannel&) = delete;

  Expected<std::size_t> read(char* buffer, std::size_t size);
  Error close();
  void abandon();

 private:
  PipeChannel(UniqueFd fd, UniqueFd wakeFd);

  // Interrupted by close() or abandon(); checks which, under the lock.
  std::optional<Expected<std::size_t>> stopReason();
  Expected<std::size_t> readWhenReady(char* buffer, std::size_t size);
  void finishRead();
  void wake();

  UniqueFd fd_;      // non-blocking
  UniqueFd wakeFd_;  // eventfd, readable once closed or abandoned
  std::mutex mutex_;
  int activeReads_ = 0;
  bool closed_ = false;
  bool abandoned_ = false;
};

// What the caller holds. Destroying it closes the channel.
class PipeReader final : public ReadCloser {
 public:
  explicit PipeReader(std::shared_ptr<PipeChannel> channel)
      : channel_(std::move(channel)) {}
  // A caller that wants the outcome calls close() itself.
  ~PipeReader() override { consumeError(channel_->close()); }

  Expected<std::size_t> read(char* buffer, std::size_t size) override {
    return channel_->read(buffer, size);
  }
  Error close() override { return channel_->close(); }

 private:
  std::shared_ptr<PipeChannel> channel_;
};

// "read: file already closed": a read after close().
const Error& errReaderClosed();

}  // namespace korvalen
