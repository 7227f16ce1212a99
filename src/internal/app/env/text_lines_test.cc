/*
 * Checks line splitting with trimming and dropping of blank lines, and deduplication with
 * byte-order sorting.
 */
#include "env/text_lines.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace korvalen {
namespace text_lines_test {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(NonEmptyLines, TrimsAndDropsBlankLines) {
  // "\r" counts as white space, so "\tb\r" trims to "b".
  EXPECT_THAT(nonEmptyLines("  a \n\n\tb\r\n  \n"), ElementsAre("a", "b"));
  EXPECT_THAT(nonEmptyLines("\n  \n\t\n"), IsEmpty());
  EXPECT_THAT(nonEmptyLines(""), IsEmpty());
}

TEST(Unique, DropsRepeatsAndSortsByBytes) {
  EXPECT_THAT(unique({"b", "a", "b"}), ElementsAre("a", "b"));
  // Uppercase letters have lower byte values, so "B" sorts before "a".
  EXPECT_THAT(unique({"b", "B", "a"}), ElementsAre("B", "a", "b"));
  EXPECT_THAT(unique({}), IsEmpty());
}

}  // namespace text_lines_test
}  // namespace korvalen
