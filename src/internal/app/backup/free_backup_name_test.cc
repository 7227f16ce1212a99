/*
 * Tests the choice of a free archive name at one fixed instant. Each case lays out files, dangling
 * links or directories under that second's names or later ones. It expects the first second whose
 * plain and .enc names are both absent. A repeat within one second and a path that is no directory
 * are checked too.
 */
#include "backup/free_backup_name.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "backup/backup_metadata.h"
#include "support/test_files.h"

namespace korvalen {
namespace free_backup_name_test {

using std::chrono::seconds;

// One fixed instant, so every expected name derives from the same second.
const auto kTime = std::chrono::system_clock::from_time_t(1740830400);

std::string nameAt(int secondsLater, const char* suffix = "") {
  return backupFilenameAt(kTime + seconds(secondsLater)) + suffix;
}

// A name is taken by anything at it, in the plain or the encrypted form;
// the next free second is used instead, never a name outside the pattern.
TEST(FreeBackupFilename, TakesTheNextFreeSecond) {
  const struct {
    const char* name;
    std::vector<std::string> present;
    int expected;
  } cases[] = {
      {"empty directory", {}, 0},
      {"plain archive", {nameAt(0)}, 1},
      {"encrypted archive", {nameAt(0, ".enc")}, 1},
      {"several seconds", {nameAt(0), nameAt(1, ".enc"), nameAt(2)}, 3},
      {"a later second only", {nameAt(1)}, 0},
      {"a link", {"link:" + nameAt(0)}, 1},
      {"a directory", {"dir:" + nameAt(0)}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    for (const std::string& entry : c.present) {
      // The entry's prefix picks its kind: a link to a path never created, which lstat still sees,
      // or a directory.
      if (entry.starts_with("link:")) {
        std::filesystem::create_symlink(dir.join("nowhere"),
                                        dir.join(entry.substr(5)));
      } else if (entry.starts_with("dir:")) {
        std::filesystem::create_directory(dir.join(entry.substr(4)));
      } else {
        testing::writeTestFile(dir.join(entry), "earlier");
      }
    }
    Expected<std::string> name = freeBackupFilename(dir.path(), kTime);
    ASSERT_TRUE(name) << name.error().message();
    EXPECT_EQ(*name, nameAt(c.expected));
  }
}

// Two backups within one second: the second gets the next second's name.
TEST(FreeBackupFilename, TwoBackupsInOneSecondGetConsecutiveNames) {
  testing::TempDir dir;
  Expected<std::string> first = freeBackupFilename(dir.path(), kTime);
  ASSERT_TRUE(first) << first.error().message();
  testing::writeTestFile(dir.join(*first), "first");
  // 900 ms later still falls in the first second, whose name the written file now takes, so the
  // next second's name comes back.
  Expected<std::string> second =
      freeBackupFilename(dir.path(), kTime + std::chrono::milliseconds(900));
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(*first, nameAt(0));
  EXPECT_EQ(*second, nameAt(1));
  // The earlier archive is left as it was.
  EXPECT_EQ(testing::readTestFile(dir.join(*first)), "first");
}

TEST(FreeBackupFilename, AnUnreadableDirectoryIsAFailure) {
  testing::TempDir dir;
  testing::writeTestFile(dir.join("file"), "not a directory");
  // A regular file used as the directory makes lstat of a name under it fail with ENOTDIR. That
  // failure is reported, not read as a free name.
  Expected<std::string> name = freeBackupFilename(dir.join("file"), kTime);
  ASSERT_FALSE(name);
  EXPECT_EQ(name.error().message(),
            "stat " + dir.join("file") + "/" + nameAt(0) + ": not a directory");
}

}  // namespace free_backup_name_test
}  // namespace korvalen
