// A command's output stream that fails when it stays idle too long.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "core/duration.h"
#include "core/io.h"
#include "exec/command_runner.h"
#include "exec/idle_timer.h"

namespace korvalen {

// Wraps the reader of a piped command (see CommandRunner::runCommandPipe)
// so that every read must deliver data within `idleTimeout`, and so that
// one close() also ends the command and runs a clean-up step.
//
// A read that times out fails with "stream idle timeout after 30m0s with no
// data" (which wraps errStreamIdleTimeout()) and closes the wrapped reader;
// every later read fails with errStreamIdleTimeout() at once. An
// idleTimeout of zero or less leaves reads unlimited.
//
// Read and close are called by one consumer thread at a time.
class ExecReadCloser final : public ReadCloser {
 public:
  // `reader`'s close() must release a read blocked in another thread (the
  // executor's pipe readers do). `wait` and `cleanup` may be empty. `kill`,
  // if set, ends the command when close() follows a time-out: a command that
  // went quiet may never end by itself, and the wait would block for ever.
  ExecReadCloser(std::unique_ptr<ReadCloser> reader, WaitFunction wait,
                 std::function<void()> cleanup, Duration idleTimeout,
                 KillFunction kill = {});
  // Closes if the consumer did not, so the command is always waited for.
  ~ExecReadCloser() override;
  ExecReadCloser(const ExecReadCloser&) = delete;
  ExecReadCloser& operator=(const ExecReadCloser&) = delete;

  Expected<std::size_t> read(char* buffer, std::size_t size) override;

  // Closes the reader, waits for the command, runs the clean-up; only the
  // first call does anything. The command's failure is reported before a
  // failure to close the reader.
  Error close() override;

 private:
  struct Slot;

  Expected<std::size_t> limitedRead(char* buffer, std::size_t size);
  Error startBackgroundRead(std::size_t size);
  Expected<std::size_t> timeOut();
  void joinBackgroundRead();

  std::shared_ptr<ReadCloser> reader_;
  WaitFunction wait_;
  std::function<void()> cleanup_;
  KillFunction kill_;
  bool closed_ = false;
  bool timedOut_ = false;
  Duration idleTimeout_;
  std::optional<IdleTimer> timer_;
  std::shared_ptr<Slot> slot_;
  std::thread backgroundRead_;
};

}  // namespace korvalen
