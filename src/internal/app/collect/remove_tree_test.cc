/*
 * Tests removeTree: it deletes a nested tree with an empty directory and a symlink without
 * touching the link's target, treats a missing path as success, and on a read-only tmpfs reports
 * the failing unlink with its path and error text.
 */
#include "collect/remove_tree.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "collect/test_files.h"

namespace korvalen {
namespace {

bool exists(const std::string& path) {
  // lstat rather than stat, so a symlink is checked as itself and not through its target.
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

TEST(RemoveTree, RemovesEverythingBelowWithoutFollowingLinks) {
  testutil::TestTempDir dir;
  testutil::writeTestFile(dir.join("keep/target.txt"), "stays");
  testutil::writeTestFile(dir.join("tree/a/b/c.txt"), "c");
  testutil::writeTestFile(dir.join("tree/d.txt"), "d");
  ASSERT_EQ(::mkdir(dir.join("tree/empty").c_str(), 0700), 0);
  // The link points outside the tree; if removal followed it, keep/target.txt would be gone.
  ASSERT_EQ(::symlink(dir.join("keep").c_str(), dir.join("tree/link").c_str()),
            0);
  EXPECT_TRUE(removeTree(dir.join("tree")).ok());
  EXPECT_FALSE(exists(dir.join("tree")));
  EXPECT_EQ(testutil::readTestFile(dir.join("keep/target.txt")), "stays");
}

TEST(RemoveTree, MissingPathIsSuccess) {
  testutil::TestTempDir dir;
  EXPECT_TRUE(removeTree(dir.join("never-made")).ok());
}

TEST(RemoveTree, ReportsWhatCouldNotBeRemoved) {
  testutil::TestTempDir dir;
  const std::string mountPoint = dir.join("ro");
  ASSERT_EQ(::mkdir(mountPoint.c_str(), 0755), 0);
  // Mounting needs privileges; without them the test is skipped rather than failed.
  if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here";
  }
  testutil::writeTestFile(mountPoint + "/tree/file.txt", "x");
  const int remounted = ::mount("tmpfs", mountPoint.c_str(), "tmpfs",
                                MS_REMOUNT | MS_RDONLY, "size=64k");
  Error err;
  // removeTree runs only after a successful remount, and the tmpfs is detached before the assert
  // so it is unmounted in every case.
  if (remounted == 0) err = removeTree(mountPoint + "/tree");
  ::umount2(mountPoint.c_str(), MNT_DETACH);
  ASSERT_EQ(remounted, 0);
  EXPECT_EQ(err.message(),
            "unlink " + mountPoint + "/tree/file.txt: read-only file system");
}

}  // namespace
}  // namespace korvalen
