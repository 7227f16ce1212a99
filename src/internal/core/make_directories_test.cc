/*
 * Tests makeDirectories on real temporary directories. The cases cover creating every missing
 * level, accepting an existing directory and an empty path, resolving relative paths from the
 * working directory, applying the umask to the mode, and reporting a file in the way as not a
 * directory at its own level.
 */
#include "core/make_directories.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/test_files.h"

namespace korvalen {
namespace make_directories_test {

using testing::TempDir;

bool isDirectory(const std::string& path) {
  return std::filesystem::is_directory(path);
}

TEST(MakeDirectoriesTest, CreatesEveryMissingLevel) {
  TempDir dir;
  struct Case {
    const char* name;
    const char* relative;
  };
  // The cases share one TempDir and run in order, so "b/c/e" finds the "b/c" that the previous
  // case made.
  const Case cases[] = {
      {"one level", "a"},
      {"several levels", "b/c/d"},
      {"under an existing one", "b/c/e"},
      {"trailing slash", "f/g/"},
      {"doubled slashes", "h//i///j"},
      {"dots in names", "k.d/l.tar.gz"},
  };
  for (const Case& c : cases) {
    const std::string path = dir.join(c.relative);
    EXPECT_TRUE(makeDirectories(path, 0755).ok()) << c.name;
    EXPECT_TRUE(isDirectory(path)) << c.name;
  }
}

TEST(MakeDirectoriesTest, ExistingDirectoryAndEmptyPathAreSuccess) {
  TempDir dir;
  EXPECT_TRUE(makeDirectories(dir.path(), 0755).ok());
  EXPECT_TRUE(makeDirectories("", 0755).ok());
}

TEST(MakeDirectoriesTest, RelativePathsUnderTheWorkingDirectory) {
  TempDir dir;
  // The working directory belongs to the whole process; it is restored before any expectation
  // runs.
  const std::string previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  Error err = makeDirectories("rel/a/b", 0755);
  std::filesystem::current_path(previous);
  EXPECT_TRUE(err.ok()) << err.message();
  EXPECT_TRUE(isDirectory(dir.join("rel/a/b")));
}

TEST(MakeDirectoriesTest, ModeIsAppliedBeforeTheUmask) {
  TempDir dir;
  // The umask can only be read by setting it, so its old value is put back straight away.
  const mode_t umask = ::umask(0);
  ::umask(umask);
  ASSERT_TRUE(makeDirectories(dir.join("m/n"), 0750).ok());
  for (const char* level : {"m", "m/n"}) {
    struct stat info {};
    ASSERT_EQ(::stat(dir.join(level).c_str(), &info), 0);
    // With a umask of 022, 0750 & ~022 is 0750; with 077 it is 0700. The parent "m" gets the same
    // mode as "m/n".
    EXPECT_EQ(info.st_mode & 0777, 0750 & ~umask) << level;
  }
}

TEST(MakeDirectoriesTest, AFileInTheWayIsNotADirectory) {
  TempDir dir;
  testing::writeTestFile(dir.join("file"), "x");
  struct Case {
    const char* name;
    const char* relative;
    const char* failing;  // the level the error names
  };
  const Case cases[] = {
      {"the path itself", "file", "file"},
      {"a parent", "file/sub/dir", "file"},
  };
  // For "file/sub/dir", the recursion reaches "file" first, and the error names that level.
  for (const Case& c : cases) {
    Error err = makeDirectories(dir.join(c.relative), 0755);
    EXPECT_EQ(err.message(),
              "mkdir " + dir.join(c.failing) + ": not a directory")
        << c.name;
  }
}

}  // namespace make_directories_test
}  // namespace korvalen
