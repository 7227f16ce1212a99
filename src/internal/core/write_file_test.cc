/*
 * Tests writeWholeFile and createNewFile on real files in a temporary directory. It checks that an
 * earlier, longer text is truncated, that nothing is written through a symbolic link, that the
 * created file's mode follows the umask, and that any existing entry is refused.
 */
#include "core/write_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/test_files.h"

namespace korvalen {
namespace write_file_test {

namespace fs = std::filesystem;
using testing::readTestFile;
using testing::TempDir;
using testing::writeTestFile;

TEST(WriteWholeFile, CreatesOrTruncates) {
  TempDir dir;
  const std::string path = dir.join("f.txt");
  ASSERT_FALSE(writeWholeFile(path, "a longer first text", 0644));
  // The shorter second write shows the truncation: without O_TRUNC the tail of the first text
  // would remain.
  ASSERT_FALSE(writeWholeFile(path, "short", 0644));
  EXPECT_EQ(readTestFile(path), "short");
}

TEST(WriteWholeFile, NeverWritesThroughALink) {
  TempDir dir;
  const std::string target = dir.join("target");
  writeTestFile(target, "theirs");
  const std::string path = dir.join("f.txt");
  fs::create_symlink(target, path);
  EXPECT_EQ(writeWholeFile(path, "ours", 0644).message(),
            "open " + path + ": too many levels of symbolic links");
  EXPECT_EQ(readTestFile(target), "theirs");
}

TEST(CreateNewFile, CreatesOnlyWhatDidNotExist) {
  TempDir dir;
  const std::string path = dir.join("new.log");
  Expected<UniqueFd> file = createNewFile(path, 0640);
  ASSERT_TRUE(file) << file.error().message();
  ASSERT_EQ(::write(file->get(), "x", 1), 1);
  ASSERT_FALSE(file->close());
  EXPECT_EQ(readTestFile(path), "x");
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The umask can only be read by setting it, so the old value is set back at once.
  const mode_t umask = ::umask(0);
  ::umask(umask);
  EXPECT_EQ(info.st_mode & 0777, 0640 & ~umask);

  writeTestFile(dir.join("target"), "theirs");
  fs::create_symlink(dir.join("target"), dir.join("link"));
  fs::create_symlink(dir.join("nowhere"), dir.join("dangling"));
  // An existing file, a link to a file and a dangling link must all fail with EEXIST. The dangling
  // case also shows that no target file gets created.
  for (const std::string name : {"new.log", "link", "dangling"}) {
    Expected<UniqueFd> again = createNewFile(dir.join(name), 0640);
    ASSERT_FALSE(again) << name;
    EXPECT_EQ(again.error().message(),
              "open " + dir.join(name) + ": file exists");
  }
  EXPECT_EQ(readTestFile(path), "x");
  EXPECT_EQ(readTestFile(dir.join("target")), "theirs");
  EXPECT_FALSE(testing::pathExists(dir.join("nowhere")));
}

}  // namespace write_file_test
}  // namespace korvalen
