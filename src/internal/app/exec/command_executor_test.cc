// The operations that collect output: runCommand, runCommandQuiet,
// runCommandContext, runCommandSeparateContext.
#include "exec/command_executor.h"

#include <gtest/gtest.h>

#include <thread>

#include "exec/start_error.h"
#include "exec/timeout_error.h"
#include "support/process_checks.h"

namespace korvalen {
namespace command_executor_test {

using namespace std::chrono_literals;
using testing::hasNoChildren;

// One executor serves every test, since it holds only its output limit.
const CommandExecutor executor;

TEST(RunCommandTest, TrimsTheCombinedOutput) {
  // "  ok\n" loses its leading spaces and trailing newline.
  CommandOutput out = executor.runCommand("printf", {"  ok\n"});
  EXPECT_EQ(out.output, "ok");
  EXPECT_FALSE(out.error);
}

TEST(RunCommandTest, KeepsOutputOfAFailedCommandInWriteOrder) {
  CommandOutput out = executor.runCommand(
      "sh", {"-c", "echo one; echo two >&2; echo three; exit 4"});
  // Standard error's "two" sits between the standard output lines, and only the final newline is
  // trimmed.
  EXPECT_EQ(out.output, "one\ntwo\nthree");
  EXPECT_EQ(out.error.message(), "exit status 4");
  EXPECT_TRUE(hasNoChildren());
}

TEST(RunCommandQuietTest, ReportsOnlyHowTheCommandEnded) {
  EXPECT_FALSE(executor.runCommandQuiet("sh", {"-c", "echo noise"}));
  // false exits with status 1.
  EXPECT_EQ(executor.runCommandQuiet("false", {}).message(), "exit status 1");
  Error missing = executor.runCommandQuiet("korvalen-no-such-program", {});
  ASSERT_NE(findError<StartError>(missing), nullptr);
  // notFound marks a program missing from PATH, as opposed to another start failure.
  EXPECT_TRUE(findError<StartError>(missing)->notFound());
  EXPECT_TRUE(hasNoChildren());
}

TEST(RunCommandContextTest, TimeoutReturnsPartialOutputAndTypedError) {
  const auto start = Clock::now();
  CommandOutput out = executor.runCommandContext(
      Context::background(), 200ms, "sh", {"-c", "echo partial; sleep 5"});
  // Under 2s shows the 5s sleep was killed at the deadline rather than waited for.
  EXPECT_LT(Clock::now() - start, 2s);
  // "partial\n" is kept and trimmed even though the run timed out.
  EXPECT_EQ(out.output, "partial");
  EXPECT_TRUE(isTimeoutError(out.error));
  EXPECT_EQ(out.error.message(), "timed out after 200ms");
  EXPECT_TRUE(hasNoChildren());
}

TEST(RunCommandContextTest, CallersShorterDeadlineStillNamesTheLimit) {
  // The caller's 100ms deadline fires first, yet the error names the 60s limit given to the call.
  auto caller = withTimeout(Context::background(), 100ms);
  CommandOutput out =
      executor.runCommandContext(caller.context, 60s, "sleep", {"5"});
  EXPECT_EQ(out.error.message(), "timed out after 60s");
}

TEST(RunCommandContextTest, CancellationKillsWithoutATimeoutError) {
  auto caller = withCancel(Context::background());
  // Cancels from another thread while runCommandContext blocks in its poll loop.
  std::thread canceller([&] {
    std::this_thread::sleep_for(100ms);
    caller.cancel();
  });
  CommandOutput out =
      executor.runCommandContext(caller.context, 10s, "sleep", {"5"});
  canceller.join();
  // The child dies by SIGKILL, and the error reports the signal.
  EXPECT_EQ(out.error.message(), "signal: killed");
  EXPECT_FALSE(isTimeoutError(out.error));
  EXPECT_TRUE(hasNoChildren());
}

TEST(RunCommandContextTest, ContextDoneBeforeStartGivesItsOwnError) {
  auto caller = withCancel(Context::background());
  caller.cancel();
  // The program would leave a trace if it ran.
  CommandOutput out =
      executor.runCommandContext(caller.context, 10s, "echo", {"started"});
  // A cancelled context returns its own error, and echo never runs, so the output stays empty.
  EXPECT_TRUE(isError(out.error, errContextCanceled()));
  EXPECT_EQ(out.output, "");
}

TEST(RunCommandContextTest, CompletedCommandIsNotATimeout) {
  CommandOutput out = executor.runCommandContext(Context::background(), 10s,
                                                 "sh", {"-c", "echo done"});
  EXPECT_EQ(out.output, "done");
  EXPECT_FALSE(out.error);
}

TEST(RunCommandSeparateContextTest, KeepsStreamsApartAndTrimmed) {
  SeparateOutput out = executor.runCommandSeparateContext(
      Context::background(), 10s, "sh",
      {"-c", "echo ' out '; echo '  err' >&2; exit 3"});
  EXPECT_EQ(out.stdoutText, "out");
  EXPECT_EQ(out.stderrText, "err");
  EXPECT_EQ(out.error.message(), "exit status 3");
}

TEST(RunCommandSeparateContextTest, TimeoutKeepsBothPartialTexts) {
  SeparateOutput out = executor.runCommandSeparateContext(
      Context::background(), 200ms, "sh",
      {"-c", "echo out; echo err >&2; sleep 5"});
  // Both partial texts survive the kill at the 200ms deadline.
  EXPECT_EQ(out.stdoutText, "out");
  EXPECT_EQ(out.stderrText, "err");
  EXPECT_TRUE(isTimeoutError(out.error));
  EXPECT_TRUE(hasNoChildren());
}

}  // namespace command_executor_test
}  // namespace korvalen
