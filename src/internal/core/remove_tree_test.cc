/*
 * Checks removeTree on real directories in three cases. A nested tree holding an empty directory
 * and a symbolic link is removed without touching the link's target. A path that was never made is
 * success. On a read-only tmpfs, the first failing operation is the error returned.
 */
#include "core/remove_tree.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/test_files.h"

namespace korvalen {
namespace remove_tree_test {

TEST(RemoveTree, RemovesEverythingBelowWithoutFollowingLinks) {
  testing::TempDir dir;
  testing::writeTestFile(dir.join("keep/target.txt"), "stays");
  testing::writeTestFile(dir.join("tree/a/b/c.txt"), "c");
  testing::writeTestFile(dir.join("tree/d.txt"), "d");
  ASSERT_EQ(::mkdir(dir.join("tree/empty").c_str(), 0700), 0);
  // The link points outside the tree at keep/; a walk that followed links would delete target.txt,
  // which the last check reads back.
  ASSERT_EQ(::symlink(dir.join("keep").c_str(), dir.join("tree/link").c_str()),
            0);
  EXPECT_TRUE(removeTree(dir.join("tree")).ok());
  EXPECT_FALSE(testing::pathExists(dir.join("tree")));
  EXPECT_EQ(testing::readTestFile(dir.join("keep/target.txt")), "stays");
}

TEST(RemoveTree, MissingPathIsSuccess) {
  testing::TempDir dir;
  EXPECT_TRUE(removeTree(dir.join("never-made")).ok());
}

TEST(RemoveTree, ReportsWhatCouldNotBeRemoved) {
  testing::TempDir dir;
  const std::string mountPoint = dir.join("ro");
  ASSERT_EQ(::mkdir(mountPoint.c_str(), 0755), 0);
  // Mounting needs privileges; without them the test is skipped.
  if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here";
  }
  testing::writeTestFile(mountPoint + "/tree/file.txt", "x");
  const int remounted = ::mount("tmpfs", mountPoint.c_str(), "tmpfs",
                                MS_REMOUNT | MS_RDONLY, "size=64k");
  Error err;
  // removeTree runs only when the remount succeeded, and the unmount below still runs before the
  // ASSERT, so the mount is always detached.
  if (remounted == 0) err = removeTree(mountPoint + "/tree");
  ::umount2(mountPoint.c_str(), MNT_DETACH);
  ASSERT_EQ(remounted, 0);
  // The walk is depth-first, so the unlink of file.txt fails before the rmdir of tree does; only
  // that first failure is returned.
  EXPECT_EQ(err.message(),
            "unlink " + mountPoint + "/tree/file.txt: read-only file system");
}

}  // namespace remove_tree_test
}  // namespace korvalen
