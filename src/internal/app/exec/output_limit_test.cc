// What the executor keeps of a command that prints more than its output
// limit: the first bytes, a count of the rest, and the command's own end.
#include <gtest/gtest.h>

#include <string>

#include "core/read_to_end.h"
#include "exec/command_executor.h"
#include "exec/line_logger.h"
#include "support/process_checks.h"

namespace korvalen {
namespace output_limit_test {

using namespace std::chrono_literals;

// A limit small enough that flood(5000) exceeds it fivefold; the same limit bounds collected
// output and kept standard error.
constexpr std::size_t kLimit = 1000;
const CommandExecutor smallExecutor(kLimit);

// `count` bytes of "x" on standard output (or error with ">&2"), then the
// exit status.
std::vector<std::string> flood(int count, const char* redirect = "",
                               int status = 0) {
  // head reads count zero bytes and tr turns them into x, so the output is exactly count bytes
  // with no line feed; redirect applies to tr's output only, and the shell then exits with status.
  return {"-c", "head -c " + std::to_string(count) +
                    " /dev/zero | tr '\\0' x " + redirect + "; exit " +
                    std::to_string(status)};
}

TEST(OutputLimitTest, CollectingOperationsKeepTheFirstBytesAndCountTheRest) {
  const struct {
    const char* name;
    CommandOutput (*run)();
  } cases[] = {
      {"runCommand",
       [] { return smallExecutor.runCommand("sh", flood(5000)); }},
      {"runCommandContext",
       [] {
         return smallExecutor.runCommandContext(Context::background(), 10s,
                                                "sh", flood(5000));
       }},
      {"runCommandWithStream",
       [] { return smallExecutor.runCommandWithStream("sh", flood(5000)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CommandOutput out = c.run();
    EXPECT_FALSE(out.error) << "the command still runs to its own end";
    EXPECT_EQ(out.output, std::string(kLimit, 'x'));
    EXPECT_TRUE(out.truncation);
    EXPECT_EQ(out.truncation.limit, kLimit);
    // 5000 printed minus the 1000 kept leaves 4000 counted as dropped, while exit status 0 still
    // gives no error.
    EXPECT_EQ(out.truncation.dropped, 4000u);
  }
  EXPECT_TRUE(testing::hasNoChildren());
}

// Exactly kLimit bytes is within the limit and is not marked as truncated.
TEST(OutputLimitTest, OutputWithinTheLimitIsWholeAndUnmarked) {
  CommandOutput out = smallExecutor.runCommand("sh", flood(kLimit));
  EXPECT_EQ(out.output.size(), kLimit);
  EXPECT_FALSE(out.truncation);
}

// 3000 bytes of standard output keep 1000 and drop 2000; 200 bytes of standard error stay whole,
// so each stream has its own limit.
TEST(OutputLimitTest, SeparateStreamsAreBoundedEachOnTheirOwn) {
  SeparateOutput out = smallExecutor.runCommandSeparateContext(
      Context::background(), 10s, "sh",
      {"-c",
       "head -c 3000 /dev/zero | tr '\\0' o; "
       "head -c 200 /dev/zero | tr '\\0' e >&2; exit 3"});
  EXPECT_EQ(out.error.message(), "exit status 3");
  EXPECT_EQ(out.stdoutText, std::string(kLimit, 'o'));
  EXPECT_EQ(out.stdoutTruncation.dropped, 2000u);
  EXPECT_EQ(out.stderrText, std::string(200, 'e'));
  EXPECT_FALSE(out.stderrTruncation);
}

TEST(OutputLimitTest, APipedCommandsKeptStandardErrorIsBounded) {
  CommandPipe pipe = smallExecutor.runCommandPipe("sh", flood(50000, ">&2", 2));
  ASSERT_FALSE(pipe.error);
  EXPECT_EQ(readToEnd(*pipe.reader).value(), "");
  const std::string text = pipe.wait().message();
  // 50000 bytes of standard error keep the first 1000 and count 49000 as dropped; the wait's
  // message joins the exit status, the kept text and that count.
  EXPECT_EQ(text, "exit status 2: " + std::string(kLimit, 'x') +
                      " [49000 more bytes of standard error dropped]");
}

// With a 4-byte limit, abcdefghij goes out as abcd and efgh, then ij at its line feed; xy goes out
// only on flush.
TEST(OutputLimitTest, ALineWithoutLineFeedsIsLoggedInBoundedPieces) {
  std::vector<std::string> lines;
  LineLogger logger([&](std::string_view line) { lines.emplace_back(line); },
                    4);
  logger.write("abcdefghij\nxy");
  logger.flush();
  EXPECT_EQ(lines, (std::vector<std::string>{"abcd", "efgh", "ij", "xy"}));
}

TEST(ReadToEndLimitedTest, RefusesAStreamLongerThanTheLimit) {
  CommandPipe pipe = smallExecutor.runCommandPipe("sh", flood(5000));
  ASSERT_FALSE(pipe.error);
  Expected<std::string> text = readToEndLimited(*pipe.reader, kLimit);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message(), "output exceeds 1000 bytes");
  // The reader is closed and the wait's error discarded, because only the refusal is checked here.
  consumeError(pipe.reader->close());
  consumeError(pipe.wait());

  // A stream of exactly the limit is accepted whole, so readToEndLimited refuses only a longer
  // one.
  pipe = smallExecutor.runCommandPipe("sh", flood(kLimit));
  EXPECT_EQ(readToEndLimited(*pipe.reader, kLimit).value().size(), kLimit);
  EXPECT_FALSE(pipe.wait());
  EXPECT_TRUE(testing::hasNoChildren());
}

}  // namespace output_limit_test
}  // namespace korvalen
