/*
 * Tests makeUniqueDirectory with scripted suffixes: taken names are skipped, other mkdir failures
 * end at once, and two random draws give different names.
 */
#include "core/unique_directory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <vector>

#include "support/test_files.h"

namespace korvalen {
namespace unique_directory_test {

// Hands out the given numbers in order.
std::function<std::uint32_t()> numbers(std::vector<std::uint32_t> values) {
  // The counter sits in a shared_ptr so that copies of the returned std::function advance one
  // shared position; values.at throws once the script runs out.
  auto next = std::make_shared<std::size_t>(0);
  return [values, next] { return values.at((*next)++); };
}

TEST(UniqueDirectory, DrawsAnotherNameWhenOneIsTaken) {
  testing::TempDir dir;
  ASSERT_EQ(::mkdir(dir.join("stage_7").c_str(), 0755), 0);
  testing::writeTestFile(dir.join("stage_8"), "a file takes a name too");
  Expected<std::string> made =
      makeUniqueDirectory(dir.path(), "stage_", 0700, numbers({7, 8, 7, 9}));
  ASSERT_TRUE(made.ok()) << made.error().message();
  EXPECT_EQ(*made, dir.join("stage_9"));
  struct stat info {};
  ASSERT_EQ(::stat(made->c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0700u);
}

TEST(UniqueDirectory, OtherFailuresEndAtOnce) {
  testing::TempDir dir;
  Expected<std::string> made =
      makeUniqueDirectory(dir.join("missing"), "stage_", 0700, numbers({1}));
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error().message(), "mkdir " + dir.join("missing/stage_1") +
                                        ": no such file or directory");
}

TEST(UniqueDirectory, RandomNamesDiffer) {
  testing::TempDir dir;
  Expected<std::string> first = makeUniqueDirectory(dir.path(), "s_", 0700);
  Expected<std::string> second = makeUniqueDirectory(dir.path(), "s_", 0700);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_NE(*first, *second);
}

}  // namespace unique_directory_test
}  // namespace korvalen
