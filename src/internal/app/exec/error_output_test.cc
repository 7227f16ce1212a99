// What of a failed command's output reaches an error message.
#include "exec/error_output.h"

#include <gtest/gtest.h>

#include <string>

#include "exec/command_executor.h"
#include "exec/exit_error.h"
#include "exec/pipe_error.h"
#include "support/process_checks.h"

namespace korvalen {
namespace error_output_test {

TEST(ErrorOutputTailTest, ShortOutputIsKeptWholeAndTrimmed) {
  const std::string exact(kErrorOutputTail, 'x');
  const struct {
    std::string text;
    std::string kept;
  } cases[] = {
      {"", ""},
      {" \n\t ", ""},
      {"\n  boom  \n", "boom"},
      {exact, exact},
      {"\n" + exact + "\n\n", exact},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(errorOutputTail(c.text), c.kept) << c.text.size();
  }
}

TEST(ErrorOutputTailTest, LongOutputKeepsItsLastBytesAfterAMark) {
  const std::string end = "Error: the reason is at the end";
  const std::string text =
      std::string(64 * 1024, 'a') + std::string(kErrorOutputTail, 'b') + end;
  const std::string kept = errorOutputTail(text + "\n");
  const std::size_t cut = text.size() - kErrorOutputTail;
  const std::string mark = "[... " + std::to_string(cut) + " bytes cut ...] ";
  EXPECT_EQ(kept.substr(0, mark.size()), mark);
  EXPECT_EQ(kept.substr(mark.size()), text.substr(cut));
  EXPECT_EQ(kept.substr(kept.size() - end.size()), end);
}

// The tail never starts in the middle of a character.
TEST(ErrorOutputTailTest, TailStartsAtACharacterBoundary) {
  // "€" is three bytes; the cut falls after its first byte.
  const std::string text = std::string(100, 'a') + "\xe2\x82\xac" +
                           std::string(kErrorOutputTail - 2, 'c');
  const std::string kept = errorOutputTail(text);
  EXPECT_EQ(kept, "[... 103 bytes cut ...] " +
                      std::string(kErrorOutputTail - 2, 'c'));
}

// A piped command that fails after flooding its standard error: the error
// the wait returns says why in a few kilobytes, not in everything the
// command printed.
TEST(ErrorOutputTailTest, PipedCommandErrorKeepsTheEndOfItsStandardError) {
  const CommandExecutor executor;
  CommandPipe pipe = executor.runCommandPipe(
      "sh", {"-c",
             "head -c 1000000 /dev/zero | tr '\\0' x >&2; "
             "echo; echo 'fatal: the real reason' >&2; exit 3"});
  ASSERT_FALSE(pipe.error);
  EXPECT_EQ(testing::readAll(*pipe.reader), "\n");
  Error err = pipe.wait();
  ASSERT_NE(findError<ExitError>(err), nullptr) << "the exit error stays";
  const std::string message = err.message();
  EXPECT_LE(message.size(), kErrorOutputTail + 64);
  EXPECT_EQ(message.rfind("exit status 3: [... ", 0), 0u)
      << message.substr(0, 80);
  EXPECT_NE(message.find(" bytes cut ...] xxx"), std::string::npos);
  EXPECT_EQ(message.substr(message.size() - 23), "xfatal: the real reason");
  EXPECT_TRUE(testing::hasNoChildren());
}

}  // namespace error_output_test
}  // namespace korvalen
