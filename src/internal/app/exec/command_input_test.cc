// A small standard input handed to the child, through every operation.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "exec/command_executor.h"
#include "support/log_capture.h"
#include "support/process_checks.h"

namespace korvalen {
namespace command_input_test {

using namespace std::chrono_literals;
using testing::readAll;

// A single executor serves every test; the lambdas in operations() call it directly instead of
// capturing it, which works because it is a namespace-scope object and its operations are const.
const CommandExecutor inputExecutor;

// Runs name/args with input through one operation; returns its stdout text.
using Operation = std::function<CommandOutput(
    const std::string&, const std::vector<std::string>&, const CommandInput&)>;

// Handles a started pipe as the CommandPipe contract asks. On a start failure only `error` is set,
// so neither reader nor wait is touched. Otherwise the reader is drained and closed, and `wait` is
// called exactly once, with its result stored in `err`.
std::string fromPipe(CommandPipe pipe, Error& err) {
  if (pipe.error) {
    err = pipe.error;
    return "";
  }
  std::string text = readAll(*pipe.reader);
  // The close error is dropped because the tests judge a run by how the command ended, which is
  // what the wait reports.
  consumeError(pipe.reader->close());
  err = pipe.wait();
  return text;
}

// Seven operations, each adapted to return CommandOutput so that one loop can test them all.
// runCommandQuiet returns only an Error, so it is checked on its own. runCommandWithStreamContext
// is not in the list.
std::vector<std::pair<const char*, Operation>> operations() {
  // Each context operation gets a 10 s limit, so a run ends only if it hangs.
  const Context bg = Context::background();
  return {
      {"runCommand",
       [](auto& n, auto& a, auto& in) {
         return inputExecutor.runCommand(n, a, in);
       }},
      {"runCommandContext",
       [bg](auto& n, auto& a, auto& in) {
         return inputExecutor.runCommandContext(bg, 10s, n, a, in);
       }},
      {"runCommandSeparateContext",
       [bg](auto& n, auto& a, auto& in) {
         SeparateOutput out =
             inputExecutor.runCommandSeparateContext(bg, 10s, n, a, in);
         // Only standard output is compared, so the stderr text and both truncations are dropped.
         return CommandOutput{out.stdoutText, out.error};
       }},
      {"runCommandPipe",
       [](auto& n, auto& a, auto& in) {
         CommandOutput out;
         out.output =
             fromPipe(inputExecutor.runCommandPipe(n, a, in), out.error);
         return out;
       }},
      {"runCommandPipeContext",
       [bg](auto& n, auto& a, auto& in) {
         CommandOutput out;
         out.output = fromPipe(
             inputExecutor.runCommandPipeContext(bg, 10s, n, a, in), out.error);
         return out;
       }},
      {"runCommandCombinedPipeContext",
       [bg](auto& n, auto& a, auto& in) {
         CommandOutput out;
         out.output = fromPipe(
             inputExecutor.runCommandCombinedPipeContext(bg, 10s, n, a, in),
             out.error);
         return out;
       }},
      {"runCommandWithStream",
       [](auto& n, auto& a, auto& in) {
         return inputExecutor.runCommandWithStream(n, a, in);
       }},
  };
}

// Removes trailing newlines only; "ab\n\n" gives last index 1, then substr(0, 2) is "ab". For
// empty or all-newline text, npos + 1 wraps to 0 and the result is "". This lets the trimming
// operations and runCommandWithStream, which keeps its output untrimmed, be compared alike.
std::string trimmed(const std::string& text) {
  return text.substr(0, text.find_last_not_of('\n') + 1);
}

TEST(CommandInputTest, EveryOperationDeliversTheInput) {
  testing::LogCapture quiet;  // keeps the streamed lines off the test output
  for (auto& [label, run] : operations()) {
    // With IFS empty and -r, read keeps the line exactly as sent, minus its newline. printf then
    // prints it with no newline, so trimming and untrimmed operations must return the same text.
    CommandOutput out = run("sh", {"-c", "IFS= read -r X; printf '%s' \"$X\""},
                            std::string("s3cr3t value\n"));
    EXPECT_FALSE(out.error) << label << ": " << out.error.message();
    EXPECT_EQ(out.output, "s3cr3t value") << label;
  }
  // Checks that each operation waited for its child.
  EXPECT_TRUE(testing::hasNoChildren());
}

TEST(CommandInputTest, LargeInputThroughCatCannotDeadlock) {
  testing::LogCapture quiet;
  // Larger than both pipe buffers together: the child blocks on its output
  // unless the tool reads while it writes.
  // Long lines keep the number of streamed log lines small.
  std::string big;
  // 192 << 10 is 196608 bytes. Each line is 1023 letters plus a newline, so the loop adds 192
  // lines, with letters cycling a to z.
  for (int i = 0; big.size() < (192 << 10); i++) {
    big += std::string(1023, static_cast<char>('a' + i % 26)) + "\n";
  }
  for (auto& [label, run] : operations()) {
    CommandOutput out = run("cat", {}, big);
    EXPECT_FALSE(out.error) << label;
    // Both sides are trimmed because some operations trim their output and streaming keeps the
    // final newline.
    EXPECT_EQ(trimmed(out.output), trimmed(big)) << label;
  }
}

TEST(CommandInputTest, ChildIgnoringItsInputIsNotAFailure) {
  // 1 << 20 is 1 MiB, more than a pipe holds. `true` exits without reading, so most of the input
  // cannot be delivered, yet every operation must still report success.
  const std::string big(1 << 20, 'x');
  for (auto& [label, run] : operations()) {
    CommandOutput out = run("true", {}, big);
    EXPECT_FALSE(out.error) << label << ": " << out.error.message();
  }
  EXPECT_FALSE(inputExecutor.runCommandQuiet("true", {}, big));
}

TEST(CommandInputTest, QuietRunSeesTheInput) {
  // The shell exits 0 only when the first line read is exactly "yes"; otherwise the test command
  // exits 1.
  const std::vector<std::string> check = {"-c", "read X; [ \"$X\" = yes ]"};
  EXPECT_FALSE(
      inputExecutor.runCommandQuiet("sh", check, std::string("yes\n")));
  // The message is ExitError's text for a plain nonzero exit.
  EXPECT_EQ(
      inputExecutor.runCommandQuiet("sh", check, std::string("no\n")).message(),
      "exit status 1");
}

TEST(CommandInputTest, WithoutInputTheChildReadsNothing) {
  // With no input the child reads /dev/null, so cat ends at once with empty output. An empty input
  // string must behave the same way.
  CommandOutput out = inputExecutor.runCommand("cat", {});
  EXPECT_EQ(out.output, "");
  EXPECT_FALSE(out.error);
  EXPECT_FALSE(inputExecutor.runCommandQuiet("cat", {}, std::string()));
}

TEST(CommandInputTest, TimeoutWhileTheChildIgnoresItsInput) {
  const std::string big(1 << 20, 'x');
  // sleep never reads its 1 MiB input, so the 200 ms limit has to end the run even while the input
  // is unwritten. The message names that limit.
  CommandOutput out = inputExecutor.runCommandContext(
      Context::background(), 200ms, "sleep", {"5"}, big);
  EXPECT_EQ(out.error.message(), "timed out after 200ms");
}

}  // namespace command_input_test
}  // namespace korvalen
