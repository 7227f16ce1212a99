/*
 * Tests ExecReadCloser against real piped commands and against LateReader, a stub whose read
 * blocks until it is closed or released. They check five behaviours. An unlimited stream acts like
 * the wrapped reader, and a slow but steady stream is never cut. An idle stream times out, fails
 * at once afterwards and gets its command killed on close. Late bytes never reach the caller's
 * buffer. close runs its steps once, and the wait's error outranks the reader's close error.
 */
#include "exec/exec_read_closer.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>

#include "exec/command_executor.h"
#include "exec/stream_errors.h"
#include "support/process_checks.h"

namespace korvalen {
namespace exec_read_closer_test {

using namespace std::chrono_literals;

// Moves the pipe's reader, wait and kill into the wrapper, so its close() can kill and wait for
// the command. pipe.error is not checked here.
ExecReadCloser wrapPipe(CommandPipe pipe, Duration idle,
                        std::function<void()> cleanup = {}) {
  return ExecReadCloser(std::move(pipe.reader), std::move(pipe.wait),
                        std::move(cleanup), idle, std::move(pipe.kill));
}

TEST(ExecReadCloserTest, WithoutALimitItIsTheWrappedReader) {
  CommandPipe pipe = CommandExecutor().runCommandPipe("printf", {"abc"});
  ASSERT_FALSE(pipe.error);
  // A zero limit means each read goes straight to the wrapped reader, with no thread or timer.
  ExecReadCloser stream = wrapPipe(std::move(pipe), Duration::zero());
  EXPECT_EQ(testing::readAll(stream), "abc");
  EXPECT_FALSE(stream.close());
}

TEST(ExecReadCloserTest, SlowButSteadyStreamNeverTimesOut) {
  // Six bytes 100 ms apart: 600 ms in all, far over the limit, but no read
  // waits longer than the limit.
  CommandPipe pipe = CommandExecutor().runCommandPipe(
      "sh", {"-c", "for i in 1 2 3 4 5 6; do printf x; sleep 0.1; done"});
  // The gaps are 100 ms against a 400 ms limit, so every read gets a byte well before it expires.
  ExecReadCloser stream = wrapPipe(std::move(pipe), 400ms);
  EXPECT_EQ(testing::readAll(stream), "xxxxxx");
  EXPECT_FALSE(stream.close());
}

TEST(ExecReadCloserTest, IdleStreamTimesOutThenFailsAtOnce) {
  int cleanups = 0;
  CommandPipe pipe = CommandExecutor().runCommandPipe("sleep", {"30"});
  ExecReadCloser stream = wrapPipe(std::move(pipe), 200ms, [&] { cleanups++; });
  char buffer[16];

  // sleep writes nothing, so this read waits the full 200 ms and then fails with the wrapping
  // message.
  Expected<std::size_t> first = stream.read(buffer, sizeof buffer);
  EXPECT_EQ(first.error().message(),
            "stream idle timeout after 200ms with no data");
  EXPECT_TRUE(isError(first.error(), errStreamIdleTimeout()));

  // Timing starts here to show that neither the second read nor the close waits for the 30 s
  // sleep.
  const auto start = Clock::now();
  Expected<std::size_t> second = stream.read(buffer, sizeof buffer);
  EXPECT_EQ(second.error(), errStreamIdleTimeout());
  EXPECT_EQ(second.error().message(), "stream idle timeout");

  // The silent command is killed, so the close does not wait 30 s for it.
  EXPECT_EQ(stream.close().message(), "signal: killed");
  EXPECT_LT(Clock::now() - start, 1s);
  EXPECT_EQ(cleanups, 1);
  EXPECT_TRUE(testing::hasNoChildren());
}

// A reader whose read blocks until close() or release(), then "delivers"
// bytes into the buffer it was given, as a read completing late would.
class LateReader : public ReadCloser {
 public:
  // Every close() returns `closeError`, which lets WaitErrorWinsOverCloseError set the reader's
  // failure.
  explicit LateReader(Error closeError = Error())
      : closeError_(std::move(closeError)) {}

  Expected<std::size_t> read(char* buffer, std::size_t size) override {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return closed_ || released_; });
    // Fills whatever buffer it was handed. Under ExecReadCloser that is the slot's buffer, never
    // the test's.
    std::memset(buffer, 'L', size);
    return size;
  }
  Error close() override {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
    return closeError_;
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  Error closeError_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool closed_ = false;
  bool released_ = false;
};

// The 100 ms read times out, and the time-out closes the reader, which lets the blocked read
// finish and write 'L' bytes into the slot. The test's buffer must still hold only dots.
TEST(ExecReadCloserTest, LateBytesNeverReachTheCallersBuffer) {
  auto reader = std::make_unique<LateReader>();
  LateReader* late = reader.get();
  ExecReadCloser stream(std::move(reader), nullptr, nullptr, 100ms);
  char buffer[8];
  std::memset(buffer, '.', sizeof buffer);
  EXPECT_FALSE(stream.read(buffer, sizeof buffer).ok());
  late->release();
  // close() joins the background read, so the late write has finished before the buffer is
  // checked.
  EXPECT_FALSE(stream.close());  // joins the late read
  EXPECT_EQ(std::string(buffer, sizeof buffer), "........");
}

TEST(ExecReadCloserTest, SecondCloseDoesNothing) {
  int waits = 0;
  int cleanups = 0;
  auto reader = std::make_unique<LateReader>();
  // Released up front so that no read could block; this test only calls close().
  reader->release();
  ExecReadCloser stream(
      std::move(reader),
      [&] {
        waits++;
        return Error();
      },
      [&] { cleanups++; }, 1s);
  EXPECT_FALSE(stream.close());
  EXPECT_FALSE(stream.close());
  EXPECT_EQ(waits, 1);
  EXPECT_EQ(cleanups, 1);
}

TEST(ExecReadCloserTest, WaitErrorWinsOverCloseError) {
  struct Case {
    Error waitError;
    const char* expected;
  };
  const Case cases[] = {
      {makeError("exit status 1: dump failed"), "exit status 1: dump failed"},
      {Error(), "close: bad file descriptor"},
  };
  // In the first case the wait's error is returned and the close error is dropped. In the second
  // the wait succeeds, so the close error comes through.
  for (const Case& c : cases) {
    ExecReadCloser stream(
        std::make_unique<LateReader>(makeError("close: bad file descriptor")),
        [&] { return c.waitError; }, nullptr, Duration::zero());
    EXPECT_EQ(stream.close().message(), c.expected);
  }
}

}  // namespace exec_read_closer_test
}  // namespace korvalen
