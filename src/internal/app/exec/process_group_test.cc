// What a kill leaves behind: process groups, escaped grandchildren and
// zombies, across every operation.
#include <gtest/gtest.h>
#include <signal.h>

#include <functional>
#include <string>

#include "exec/child_supervisor.h"
#include "exec/command_executor.h"
#include "exec/timeout_error.h"
#include "support/log_capture.h"
#include "support/process_checks.h"

namespace korvalen {
namespace process_group_test {

using namespace std::chrono_literals;
using testing::hasNoChildren;
using testing::readAll;

// One executor for every test; kLimit is short so that a limited run times out long before the
// 30-second sleeps in the scripts end.
const CommandExecutor groupExecutor;
constexpr Duration kLimit = 200ms;

// What a run printed (standard output alone, or combined with standard error) and its error, so
// the four operations can be checked by one loop.
struct LimitedResult {
  std::string output;
  Error error;
};

using LimitedOperation =
    std::function<LimitedResult(const std::vector<std::string>& args)>;

// A start failure returns its error with no text and no wait. Otherwise the reader is drained
// before close and wait, so every byte the child wrote is seen; close's error is dropped because
// the wait's result is the one checked.
LimitedResult throughPipe(CommandPipe pipe) {
  if (pipe.error) return {"", pipe.error};
  std::string text = readAll(*pipe.reader);
  consumeError(pipe.reader->close());
  return {text, pipe.wait()};
}

// The four operations bounded by a limit, each running `sh args...`.
std::vector<std::pair<const char*, LimitedOperation>> limitedOperations() {
  // Each lambda captures the background context by value, so the returned functions stay valid
  // after this function returns.
  const Context bg = Context::background();
  return {
      {"runCommandContext",
       [bg](auto& args) {
         CommandOutput out =
             groupExecutor.runCommandContext(bg, kLimit, "sh", args);
         return LimitedResult{out.output, out.error};
       }},
      {"runCommandSeparateContext",
       [bg](auto& args) {
         SeparateOutput out =
             groupExecutor.runCommandSeparateContext(bg, kLimit, "sh", args);
         return LimitedResult{out.stdoutText, out.error};
       }},
      {"runCommandPipeContext",
       [bg](auto& args) {
         return throughPipe(
             groupExecutor.runCommandPipeContext(bg, kLimit, "sh", args));
       }},
      {"runCommandCombinedPipeContext",
       [bg](auto& args) {
         return throughPipe(groupExecutor.runCommandCombinedPipeContext(
             bg, kLimit, "sh", args));
       }},
  };
}

// The background sleep inherits the output pipe, so a kill of the shell alone would leave the pipe
// open for 30 seconds; the 1500ms bound and the group check show the whole group went. The shell
// prints its pid first, which the test takes as the group id.
TEST(ProcessGroupTest, GrandchildHoldingThePipeIsKilledWithItsParent) {
  for (auto& [label, run] : limitedOperations()) {
    const auto start = Clock::now();
    LimitedResult result = run({"-c", "echo $$; sleep 30 & sleep 30"});
    EXPECT_LT(Clock::now() - start, 1500ms) << label;
    EXPECT_TRUE(isTimeoutError(result.error)) << label;
    const pid_t group = testing::leadingPid(result.output);
    ASSERT_GT(group, 0) << label;
    EXPECT_TRUE(testing::groupEndsWithin(group, 1s)) << label;
    EXPECT_TRUE(hasNoChildren()) << label;
  }
}

// The escaped process keeps the pipe open, so the run can only end by giving up after
// ChildSupervisor::kGrace; the bound allows the limit, the grace and one second of slack. State
// 'S' shows it is still sleeping, out of the kill's reach; the test then kills it itself.
TEST(ProcessGroupTest, EscapedGrandchildIsGivenUpAfterTheGrace) {
  // setsid puts the grandchild into its own session, out of the group's
  // reach; it keeps standard output and error open and prints its pid.
  const char* script =
      "setsid sh -c 'echo $$; exec sleep 30' & sleep 0.1; exec sleep 30";
  for (auto& [label, run] : limitedOperations()) {
    const auto start = Clock::now();
    LimitedResult result = run({"-c", script});
    const Duration took = Clock::now() - start;
    EXPECT_LT(took, kLimit + ChildSupervisor::kGrace + 1s) << label;
    EXPECT_TRUE(isTimeoutError(result.error)) << label;
    const pid_t escaped = testing::leadingPid(result.output);
    ASSERT_GT(escaped, 0) << label << ": " << result.output;
    EXPECT_EQ(testing::processState(escaped), 'S') << "it did escape";
    ::kill(escaped, SIGKILL);
    EXPECT_TRUE(hasNoChildren()) << label;
  }
}

// Every operation runs once with a zero exit and once failing with text on standard error;
// hasNoChildren after each shows each path reaped its child. LogCapture keeps the runs' logging
// out of the test output.
TEST(ProcessGroupTest, NoZombieAfterAnyOperation) {
  testing::LogCapture quiet;
  const Context bg = Context::background();
  const std::vector<std::string> ok = {"-c", "echo x"};
  const std::vector<std::string> failing = {"-c", "echo x >&2; exit 1"};
  for (const auto& args : {ok, failing}) {
    consumeError(groupExecutor.runCommand("sh", args));
    EXPECT_TRUE(hasNoChildren()) << "runCommand";
    consumeError(groupExecutor.runCommandQuiet("sh", args));
    EXPECT_TRUE(hasNoChildren()) << "runCommandQuiet";
    consumeError(groupExecutor.runCommandContext(bg, 10s, "sh", args));
    EXPECT_TRUE(hasNoChildren()) << "runCommandContext";
    consumeError(groupExecutor.runCommandSeparateContext(bg, 10s, "sh", args));
    EXPECT_TRUE(hasNoChildren()) << "runCommandSeparateContext";
    consumeError(throughPipe(groupExecutor.runCommandPipe("sh", args)));
    EXPECT_TRUE(hasNoChildren()) << "runCommandPipe";
    consumeError(
        throughPipe(groupExecutor.runCommandPipeContext(bg, 10s, "sh", args)));
    EXPECT_TRUE(hasNoChildren()) << "runCommandPipeContext";
    consumeError(throughPipe(
        groupExecutor.runCommandCombinedPipeContext(bg, 10s, "sh", args)));
    EXPECT_TRUE(hasNoChildren()) << "runCommandCombinedPipeContext";
    consumeError(groupExecutor.runCommandWithStream("sh", args));
    EXPECT_TRUE(hasNoChildren()) << "runCommandWithStream";
  }
}

// The kill comes before any read: the reader ends with nothing, and the wait reports the SIGKILL
// as "signal: killed".
TEST(ProcessGroupTest, KillFunctionEndsAnUnlimitedPipe) {
  CommandPipe pipe =
      groupExecutor.runCommandPipe("sh", {"-c", "sleep 30 & exec sleep 30"});
  ASSERT_FALSE(pipe.error);
  pipe.kill();
  EXPECT_EQ(readAll(*pipe.reader), "");
  EXPECT_EQ(pipe.wait().message(), "signal: killed");
  pipe.kill();  // after the wait: nothing to do, nothing to hit
  EXPECT_TRUE(hasNoChildren());
}

}  // namespace process_group_test
}  // namespace korvalen
