/*
 * Table tests for the two quoting functions, covering an empty string, an embedded single quote,
 * and a backslash next to a dollar sign, plus checks of identifier conversion and space joining.
 */
#include "cli/shell_text.h"

#include <gtest/gtest.h>

namespace korvalen::cli {
namespace shell_text_test {

TEST(ShellTextTest, QuotingKeepsEveryCharacter) {
  const struct {
    const char* text;
    const char* posix;
    const char* fish;
  } rows[] = {
      {"plain", "'plain'", "'plain'"},
      {"", "''", "''"},
      {"it's", R"('it'\''s')", R"('it\'s')"},
      {R"(a\b $x)", R"('a\b $x')", R"('a\\b $x')"},
  };
  // Each row is checked under both quotings, so one table covers bash/zsh and fish.
  for (const auto& row : rows) {
    EXPECT_EQ(posixQuoted(row.text), row.posix);
    EXPECT_EQ(fishQuoted(row.text), row.fish);
  }
}

TEST(ShellTextTest, IdentifiersAndLists) {
  EXPECT_EQ(shellIdentifier("korvalen-collect"), "korvalen_collect");
  EXPECT_EQ(joinWithSpaces({"a", "b", "c"}), "a b c");
  EXPECT_EQ(joinWithSpaces({}), "");
}

}  // namespace shell_text_test
}  // namespace korvalen::cli
