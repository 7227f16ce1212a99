// The operations that hand output over as a reader: runCommandPipe,
// runCommandPipeContext, runCommandCombinedPipeContext.
#include <gtest/gtest.h>

#include <thread>

#include "exec/command_executor.h"
#include "exec/exit_error.h"
#include "exec/start_error.h"
#include "exec/timeout_error.h"
#include "support/process_checks.h"

namespace korvalen {
namespace command_executor_pipe_test {

using namespace std::chrono_literals;
using testing::hasNoChildren;
using testing::readAll;

// One executor serves every test, since it holds only its output limit.
const CommandExecutor pipeExecutor;

TEST(RunCommandPipeTest, WaitAppendsTrimmedStderrToTheFailure) {
  CommandPipe pipe = pipeExecutor.runCommandPipe(
      "sh", {"-c", "echo data; echo ' boom ' >&2; exit 2"});
  ASSERT_FALSE(pipe.error);
  // The reader is drained before wait, so the child never blocks on a full pipe.
  EXPECT_EQ(readAll(*pipe.reader), "data\n");
  Error err = pipe.wait();
  // " boom " is trimmed and appended after the exit status.
  EXPECT_EQ(err.message(), "exit status 2: boom");
  // The exit error can still be found inside the wrapped error.
  EXPECT_NE(findError<ExitError>(err), nullptr) << "the exit error stays";
  EXPECT_TRUE(hasNoChildren());
}

TEST(RunCommandPipeTest, FailureWithoutStderrIsTheBareError) {
  CommandPipe pipe = pipeExecutor.runCommandPipe("sh", {"-c", "exit 5"});
  EXPECT_EQ(readAll(*pipe.reader), "");
  // With no standard error text, there is no suffix.
  EXPECT_EQ(pipe.wait().message(), "exit status 5");
}

TEST(RunCommandPipeTest, SuccessIgnoresStderr) {
  CommandPipe pipe = pipeExecutor.runCommandPipe("sh", {"-c", "echo warn >&2"});
  EXPECT_EQ(readAll(*pipe.reader), "");
  // Standard error text matters only on failure. A clean exit gives no error.
  EXPECT_FALSE(pipe.wait());
}

TEST(RunCommandPipeTest, MissingProgramGivesNoReaderAndNoWait) {
  CommandPipe pipe =
      pipeExecutor.runCommandPipe("korvalen-no-such-program", {});
  EXPECT_NE(findError<StartError>(pipe.error), nullptr);
  EXPECT_EQ(pipe.reader, nullptr);
  // wait and kill are empty functions when no child started.
  EXPECT_FALSE(pipe.wait);
  EXPECT_FALSE(pipe.kill);
  EXPECT_TRUE(hasNoChildren());
}

TEST(RunCommandPipeTest, SecondWaitIsAnError) {
  CommandPipe pipe = pipeExecutor.runCommandPipe("true", {});
  readAll(*pipe.reader);
  EXPECT_FALSE(pipe.wait());
  // The first wait succeeds and the second returns an error.
  EXPECT_TRUE(pipe.wait());
}

TEST(RunCommandPipeTest, WaitClosesTheReader) {
  CommandPipe pipe = pipeExecutor.runCommandPipe("true", {});
  readAll(*pipe.reader);
  EXPECT_FALSE(pipe.wait());
  char byte;
  // After wait, reading from the reader fails because it is closed.
  EXPECT_FALSE(pipe.reader->read(&byte, 1).ok());
}

TEST(RunCommandPipeTest, DroppingTheWaitKillsAndReapsTheCommand) {
  {
    // The pipe is destroyed at the end of the block without wait. The sleep must not outlive it.
    CommandPipe pipe = pipeExecutor.runCommandPipe("sleep", {"5"});
    ASSERT_FALSE(pipe.error);
  }
  EXPECT_TRUE(hasNoChildren());
}

TEST(RunCommandPipeContextTest, TimeoutIsTypedAndNamesTheLimit) {
  CommandPipe pipe = pipeExecutor.runCommandPipeContext(
      Context::background(), 200ms, "sh", {"-c", "echo x; sleep 5"});
  EXPECT_EQ(readAll(*pipe.reader), "x\n");
  Error err = pipe.wait();
  EXPECT_TRUE(isTimeoutError(err));
  // The message names the limit as it was given.
  EXPECT_EQ(err.message(), "timed out after 200ms");
  EXPECT_TRUE(hasNoChildren());
}

TEST(RunCommandPipeContextTest, KillsAtTheDeadlineWhileNobodyReads) {
  CommandPipe pipe = pipeExecutor.runCommandPipeContext(
      Context::background(), 200ms, "sh", {"-c", "echo $$; exec sleep 5"});
  char digits[32] = {};
  // Only the first chunk is read, and then nobody reads, so any kill at the deadline must come
  // from the watcher thread.
  ASSERT_TRUE(pipe.reader->read(digits, sizeof digits - 1).ok());
  const pid_t pid = testing::leadingPid(digits);
  // Killed at the deadline but not reaped: only the wait reaps.
  const auto giveUpAt = Clock::now() + 2s;
  // Polls in 20ms steps for up to 2s until the process is a zombie, meaning killed but not reaped.
  while (testing::processState(pid) != 'Z' && Clock::now() < giveUpAt) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(testing::processState(pid), 'Z');
  EXPECT_TRUE(isTimeoutError(pipe.wait()));
  // After wait the process is reaped, so it has no state left.
  EXPECT_FALSE(testing::processState(pid).has_value());
}

TEST(RunCommandPipeContextTest, CancellationIsNotATimeout) {
  auto caller = withCancel(Context::background());
  CommandPipe pipe =
      pipeExecutor.runCommandPipeContext(caller.context, 10s, "sleep", {"5"});
  // Cancelled before any read. The kill closes the pipe, so the reader sees end of file with no
  // data.
  caller.cancel();
  EXPECT_EQ(readAll(*pipe.reader), "");
  Error err = pipe.wait();
  // Cancellation kills with SIGKILL but is not reported as a timeout.
  EXPECT_EQ(err.message(), "signal: killed");
  EXPECT_FALSE(isTimeoutError(err));
}

TEST(RunCommandCombinedPipeContextTest, InterleavesStreamsInWriteOrder) {
  CommandPipe pipe = pipeExecutor.runCommandCombinedPipeContext(
      Context::background(), 10s, "sh", {"-c", "echo a; echo b >&2"});
  ASSERT_FALSE(pipe.error);
  // Both streams arrive in one reader, in the order they were written.
  EXPECT_EQ(readAll(*pipe.reader), "a\nb\n");
  EXPECT_FALSE(pipe.reader->close());
  EXPECT_FALSE(pipe.wait());
  EXPECT_TRUE(hasNoChildren());
}

TEST(RunCommandCombinedPipeContextTest, FailureIsNotWrappedWithStderr) {
  CommandPipe pipe = pipeExecutor.runCommandCombinedPipeContext(
      Context::background(), 10s, "sh", {"-c", "echo boom >&2; exit 2"});
  EXPECT_EQ(readAll(*pipe.reader), "boom\n");
  EXPECT_FALSE(pipe.reader->close());
  // There is no ": boom" suffix, because standard error was already in the stream.
  EXPECT_EQ(pipe.wait().message(), "exit status 2");
}

TEST(RunCommandCombinedPipeContextTest, TimeoutIsTyped) {
  CommandPipe pipe = pipeExecutor.runCommandCombinedPipeContext(
      Context::background(), 200ms, "sleep", {"5"});
  EXPECT_EQ(readAll(*pipe.reader), "");
  EXPECT_FALSE(pipe.reader->close());
  EXPECT_EQ(pipe.wait().message(), "timed out after 200ms");
}

TEST(RunCommandCombinedPipeContextTest, ContextDoneBeforeStartStartsNothing) {
  auto caller = withCancel(Context::background());
  caller.cancel();
  CommandPipe pipe = pipeExecutor.runCommandCombinedPipeContext(
      caller.context, 10s, "true", {});
  // A context cancelled before the call gives its own error, no reader, and no child.
  EXPECT_TRUE(isError(pipe.error, errContextCanceled()));
  EXPECT_EQ(pipe.reader, nullptr);
  EXPECT_TRUE(hasNoChildren());
}

}  // namespace command_executor_pipe_test
}  // namespace korvalen
