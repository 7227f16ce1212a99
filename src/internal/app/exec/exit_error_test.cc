/*
 * Runs real children through CommandExecutor and checks how their failures are reported: an
 * ExitError that carries the exit status or the ending signal, and a StartError when the program
 * never started. Each case checks both the message text and the typed error that findError locates
 * in the chain.
 */
#include "exec/exit_error.h"

#include <gtest/gtest.h>

#include "exec/command_executor.h"
#include "exec/start_error.h"

namespace korvalen {
namespace exit_error_test {

TEST(ExitErrorTest, DescribesHowARealChildEnded) {
  struct Case {
    const char* script;
    const char* text;
    int exitCode;
    int signal;
  };
  // In the kill cases the shell signals itself ($$ is its own pid), so it ends by that signal
  // instead of by an exit status, and exitCode() reads kNoExitCode.
  const Case cases[] = {
      {"exit 3", "exit status 3", 3, 0},
      {"kill -KILL $$", "signal: killed", ExitError::kNoExitCode, SIGKILL},
      {"kill -TERM $$", "signal: terminated", ExitError::kNoExitCode, SIGTERM},
  };
  for (const Case& c : cases) {
    Error err = CommandExecutor().runCommand("sh", {"-c", c.script}).error;
    ASSERT_TRUE(err) << c.script;
    EXPECT_EQ(err.message(), c.text);
    const ExitError* exit = findError<ExitError>(err);
    ASSERT_NE(exit, nullptr);
    EXPECT_EQ(exit->exitCode(), c.exitCode);
    EXPECT_EQ(exit->signal(), c.signal);
  }
}

TEST(StartErrorTest, NamesTheProgramThatCouldNotStart) {
  struct Case {
    const char* name;
    const char* text;
  };
  const Case cases[] = {
      {"korvalen-no-such-program",
       "exec: \"korvalen-no-such-program\": executable file not found in "
       "$PATH"},
      {"/nonexistent/korvalen",
       "fork/exec /nonexistent/korvalen: no such file or directory"},
      {"/etc/passwd", "fork/exec /etc/passwd: permission denied"},
      {"", "exec: no command"},
  };
  for (const Case& c : cases) {
    Error err = CommandExecutor().runCommandQuiet(c.name, {});
    EXPECT_EQ(err.message(), c.text);
    EXPECT_NE(findError<StartError>(err), nullptr) << c.name;
  }
}

}  // namespace exit_error_test
}  // namespace korvalen
