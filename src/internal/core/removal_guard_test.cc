/*
 * Tests RemovalGuard against real files in a temporary directory, with the log captured so each
 * test can say exactly what was logged. The first test covers removal at the end of a scope,
 * removal on request, a move and release. The second mounts a tmpfs, makes it read-only so that
 * removal fails, and checks the one warning that results.
 */
#include "core/removal_guard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <utility>

#include "support/log_capture.h"
#include "support/test_files.h"

namespace korvalen {
namespace removal_guard_test {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(RemovalGuard, RemovesItsPathOnceUnlessReleased) {
  testing::TempDir dir;
  testing::LogCapture log;
  const std::string tree = dir.join("staging");
  const std::string file = dir.join("partial.tar.gz");
  testing::writeTestFile(tree + "/bundle/a.txt", "a");
  testing::writeTestFile(file, "partial");
  {
    RemovalGuard staging(tree, "staging directory");
    // The guard that was moved from and the one it moved into both end at the closing brace, yet
    // the tree must still exist until then.
    RemovalGuard moved = std::move(staging);
    RemovalGuard partial(file, "partial archive");
    partial.remove();
    EXPECT_FALSE(testing::pathExists(file)) << "removed when asked";
    // Content written again under the removed path: if the guard still held that path, its
    // destructor would delete this file, and the check after the block would fail.
    testing::writeTestFile(file, "someone else's");
    EXPECT_TRUE(testing::pathExists(tree)) << "not before the end";
  }
  EXPECT_FALSE(testing::pathExists(tree));
  EXPECT_EQ(testing::readTestFile(file), "someone else's")
      << "a removed path is not removed again";
  {
    // A released guard must leave its file in place when it ends.
    RemovalGuard kept(file, "partial archive");
    kept.release();
  }
  EXPECT_TRUE(testing::pathExists(file));
  // Neither the removals nor the release may log anything.
  EXPECT_THAT(log.lines(), IsEmpty());
}

// What cannot be removed is a warning naming the path and the cause; the
// caller's result stays its own.
TEST(RemovalGuard, AFailedRemovalIsOneWarning) {
  testing::TempDir dir;
  const std::string mountPoint = dir.join("ro");
  ASSERT_EQ(::mkdir(mountPoint.c_str(), 0755), 0);
  // Mounting needs privileges, so where mount fails the test is skipped rather than failed.
  if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here";
  }
  testing::writeTestFile(mountPoint + "/staging/file.txt", "x");
  // Remounting read-only makes the unlink of file.txt fail, and that failure is the one the
  // warning must report.
  const int remounted = ::mount("tmpfs", mountPoint.c_str(), "tmpfs",
                                MS_REMOUNT | MS_RDONLY, "size=64k");
  testing::LogCapture log;
  if (remounted == 0) {
    // The guard ends at once at its own closing brace, so removal is attempted while the mount is
    // still read-only.
    RemovalGuard staging(mountPoint + "/staging", "staging directory");
  }
  ::umount2(mountPoint.c_str(), MNT_DETACH);
  // The unmount comes before this assertion, so the mount is never left behind, even when the
  // remount failed.
  ASSERT_EQ(remounted, 0);
  EXPECT_THAT(log.messages("warning"),
              ElementsAre("Failed to remove staging directory " + mountPoint +
                          "/staging: unlink " + mountPoint +
                          "/staging/file.txt: read-only file system"));
  // A failed removal stays a warning; nothing is logged as an error.
  EXPECT_THAT(log.messages("error"), IsEmpty());
}

}  // namespace removal_guard_test
}  // namespace korvalen
