// The last line a failing program printed travels with its error, which
// keeps its text: a real shell as the failing program.
#include "exec/stderr_line_error.h"

#include <gtest/gtest.h>

#include "exec/command_executor.h"
#include "exec/exit_error.h"
#include "exec/timeout_error.h"

namespace korvalen {
namespace stderr_line_error_test {

using namespace std::chrono_literals;

// The line the failure carries, or nullopt when it carries none.
std::optional<std::string> carriedLine(const Error& err) {
  // Also checks that the program is kept as its base name, "sh", even when the run named "/bin/sh"
  // or "/usr/bin/sh".
  const StderrLineError* found = findError<StderrLineError>(err);
  if (found == nullptr) return std::nullopt;
  EXPECT_EQ(found->program(), "sh");
  return found->line();
}

// Standard error ends with a blank line and a line of spaces after "the last complaint"; both must
// be skipped. Standard output's line comes first in the combined text, so the last line is the
// complaint. The text stays "exit status 3" and the ExitError is still found beneath the wrapper.
TEST(StderrLineErrorTest, EachCollectingRunKeepsTheLastLineOfWhatItReads) {
  const CommandExecutor executor;
  const std::string script =
      "echo 'out: last of stdout'; echo 'first complaint' >&2; "
      "printf 'the last complaint\\n\\n  \\n' >&2; exit 3";
  const Context bg = Context::background();

  CommandOutput combined = executor.runCommand("sh", {"-c", script});
  EXPECT_EQ(combined.error.message(), "exit status 3");
  EXPECT_EQ(carriedLine(combined.error), "the last complaint");
  EXPECT_NE(findError<ExitError>(combined.error), nullptr);

  // Called by path, the carried program name is still "sh".
  CommandOutput bounded =
      executor.runCommandContext(bg, 30s, "/bin/sh", {"-c", script});
  EXPECT_EQ(bounded.error.message(), "exit status 3");
  EXPECT_EQ(carriedLine(bounded.error), "the last complaint");

  // Apart, the line is standard error's even when standard output ends
  // later.
  SeparateOutput separate = executor.runCommandSeparateContext(
      bg, 30s, "sh", {"-c", "echo 'said on stderr' >&2; echo later; exit 1"});
  EXPECT_EQ(separate.error.message(), "exit status 1");
  EXPECT_EQ(carriedLine(separate.error), "said on stderr");
}

// A failure with no output gets no wrapper, and a run that succeeds has no error at all, whatever
// it printed on standard error.
TEST(StderrLineErrorTest, NothingIsAddedWithoutTextOrFailure) {
  const CommandExecutor executor;
  CommandOutput silent = executor.runCommand("sh", {"-c", "exit 4"});
  EXPECT_EQ(silent.error.message(), "exit status 4");
  EXPECT_EQ(carriedLine(silent.error), std::nullopt);

  CommandOutput fine = executor.runCommand("sh", {"-c", "echo fine >&2"});
  EXPECT_TRUE(fine.error.ok());

  // A time limit keeps its type and text; the line comes along.
  CommandOutput late = executor.runCommandContext(
      Context::background(), 200ms, "sh", {"-c", "echo waiting >&2; sleep 30"});
  // 200ms is not a whole number of seconds, so formatCommandTimeout formats it with
  // formatDuration.
  EXPECT_TRUE(isTimeoutError(late.error));
  EXPECT_EQ(late.error.message(), "timed out after 200ms");
  EXPECT_EQ(carriedLine(late.error), "waiting");
}

// A help pointer after a blank line, the "See ... --help'" and "-h'" forms, and text with no final
// newline. In the last case the pointer is the only line, so it is kept as the fallback.
TEST(StderrLineErrorTest, APointerToTheHelpIsPassedOver) {
  const struct {
    std::string output;
    std::string line;
  } cases[] = {
      {"docker: unknown command: docker compose\n\nRun 'docker --help' for "
       "more information\n",
       "docker: unknown command: docker compose"},
      {"Error: unknown flag: --x\nSee 'kubectl logs --help' for usage.\n",
       "Error: unknown flag: --x"},
      {"error: expected 'logs (POD)'\nSee 'kubectl logs -h' for help and "
       "examples",
       "error: expected 'logs (POD)'"},
      {"Run 'docker --help' for more information",
       "Run 'docker --help' for "
       "more information"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(
        carriedLine(withStderrLine(makeError("exit status 1"), "sh", c.output)),
        c.line);
  }
}

// 10000 x's and END after a short first line: only the end of the last line is kept, at most about
// 4200 bytes, while the error's text stays the same.
TEST(StderrLineErrorTest, AVeryLongLastLineKeepsOnlyItsEnd) {
  const std::string longLine(10000, 'x');
  const Error err = withStderrLine(makeError("exit status 1"), "/usr/bin/sh",
                                   "first\n" + longLine + "END\n");
  ASSERT_TRUE(carriedLine(err));
  EXPECT_LE(carriedLine(err)->size(), 4200u);
  EXPECT_TRUE(carriedLine(err)->ends_with("xEND"));
  EXPECT_EQ(err.message(), "exit status 1");
}

}  // namespace stderr_line_error_test
}  // namespace korvalen
