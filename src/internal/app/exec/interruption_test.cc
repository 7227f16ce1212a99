// Operations that are given no context run under the process's
// interruption context: a stop signal ends their commands.
#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include "core/read_to_end.h"
#include "core/signals.h"
#include "exec/command_executor.h"
#include "support/process_checks.h"

namespace korvalen {
namespace interruption_test {

using namespace std::chrono_literals;

const CommandExecutor executor;

// The read's own outcome is dropped; only the error from the wait, which reports how the killed
// sleep ended, is checked.
Error runPiped() {
  CommandPipe pipe = executor.runCommandPipe("sleep", {"30"});
  if (pipe.error) return pipe.error;
  consumeError(readToEnd(*pipe.reader));
  return pipe.wait();
}

TEST(InterruptionTest, AStopSignalEndsCommandsStartedWithoutAContext) {
  const struct {
    const char* operation;
    Error (*run)();
  } cases[] = {
      {"runCommand", [] { return executor.runCommand("sleep", {"30"}).error; }},
      {"runCommandQuiet",
       [] { return executor.runCommandQuiet("sleep", {"30"}); }},
      {"runCommandWithStream",
       [] { return executor.runCommandWithStream("sleep", {"30"}).error; }},
      {"runCommandPipe", runPiped},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation);
    // The scope links a received stop signal to the interruption context that operations without a
    // context run under; the checks expect SIGHUP to be recorded and the command killed.
    SignalScope scope(Context::background());
    // Sends SIGHUP to the whole process after 300 ms while sleep 30 runs; the 20 s bound below
    // shows the command was killed long before its own end.
    std::thread stopper([] {
      std::this_thread::sleep_for(300ms);
      ::kill(::getpid(), SIGHUP);
    });
    const auto start = Clock::now();
    const Error err = c.run();
    stopper.join();
    EXPECT_LT(Clock::now() - start, 20s) << "the command was not killed";
    EXPECT_EQ(err.message(), "signal: killed");
    EXPECT_EQ(scope.received(), SIGHUP);
    EXPECT_TRUE(testing::hasNoChildren());
  }
}

// Outside any SignalScope the interruption context is not done, so a command runs to its normal
// end without error.
TEST(InterruptionTest, WithoutAScopeNothingIsInterrupted) {
  EXPECT_FALSE(interruptionContext().done());
  EXPECT_FALSE(executor.runCommand("true", {}).error);
}

}  // namespace interruption_test
}  // namespace korvalen
