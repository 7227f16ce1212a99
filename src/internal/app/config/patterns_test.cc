/*
 * Checks that every shared pattern compiles and captures its first group, that colour codes strip
 * out, and that archive names must match whole.
 */
#include "config/patterns.h"

#include <gtest/gtest.h>

#include <string>

namespace korvalen {
namespace patterns_test {

TEST(PatternsTest, EachPatternCompilesAndCapturesItsFirstGroup) {
  const struct {
    // Holding references is fine because each pattern is a static that outlives the test.
    const RE2& pattern;
    const char* text;
    const char* firstGroup;
  } rows[] = {
      {prefectPageLimitPattern(),
       "limit: ensure this value must be less than or equal to 200", "200"},
      {benchmarkResultPattern(), "Disk Speed: 512 MB - Required: 200 MB : PASS",
       "Disk Speed"},
      {erlangSettingPattern(), "{ 'default_pass' , <<\"secret\">>}",
       "default_pass"},
      {backupArchiveNamePattern(), "korvalen_backup_20240131_235959.tar.gz.enc",
       "20240131_235959"},
  };
  for (const auto& row : rows) {
    ASSERT_TRUE(row.pattern.ok()) << row.pattern.error();
    std::string group;
    // PartialMatch with one output argument fills only group 1, so later groups are not checked
    // here.
    EXPECT_TRUE(RE2::PartialMatch(row.text, row.pattern, &group)) << row.text;
    EXPECT_EQ(group, row.firstGroup);
  }
}

TEST(PatternsTest, ColourCodesAreRemovedAndArchiveNamesAreExact) {
  std::string line = "\x1b[1;32mPASS\x1b[0m";
  RE2::GlobalReplace(&line, terminalColourPattern(), "");
  EXPECT_EQ(line, "PASS");
  // The pattern's ^ and $ anchors reject a name with an extra suffix.
  EXPECT_FALSE(RE2::FullMatch("korvalen_backup_20240131_235959.tar.gz.bak",
                              backupArchiveNamePattern()));
}

}  // namespace patterns_test
}  // namespace korvalen
