/*
 * Feeds LineLogger each case's writes, then checks the lines logged before and after flush, and
 * that a second flush logs nothing more.
 */
#include "exec/line_logger.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvalen {
namespace line_logger_test {

TEST(LineLoggerTest, SplitsWritesIntoNonEmptyLines) {
  struct Case {
    std::vector<std::string> writes;
    std::vector<std::string> beforeFlush;
    std::vector<std::string> afterFlush;
  };
  // In the first case the empty line between the two line feeds is dropped, and the unterminated y
  // appears only after flush; in the second, a line split across writes is joined as abc.
  const Case cases[] = {
      {{"x\n\ny"}, {"x"}, {"x", "y"}},
      {{"ab", "c\nd"}, {"abc"}, {"abc", "d"}},
      {{"a\r\n"}, {"a\r"}, {"a\r"}},
      {{"\n\n\n"}, {}, {}},
      {{"one\ntwo\n"}, {"one", "two"}, {"one", "two"}},
      {{}, {}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> logged;
    LineLogger logger(
        [&](std::string_view line) { logged.emplace_back(line); });
    for (const std::string& bytes : c.writes) {
      EXPECT_EQ(logger.write(bytes), bytes.size());
    }
    EXPECT_EQ(logged, c.beforeFlush);
    logger.flush();
    EXPECT_EQ(logged, c.afterFlush);
    logger.flush();
    EXPECT_EQ(logged, c.afterFlush) << "a second flush adds nothing";
  }
}

}  // namespace line_logger_test
}  // namespace korvalen
