/*
 * Tests walkTree on real temporary trees. walkedNames records each visited name, adding "/" for
 * directories, so one list checks both the order and the entry types. The cases cover depth-first
 * byte order, naming under a "." root, links reported but not followed, a visitor error ending the
 * walk, and the error text for a missing root and for an unreadable directory.
 */
#include "archive/tree_walk.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "support/test_files.h"

namespace korvalen {
namespace tree_walk_test {

using ::testing::ElementsAre;
using testing::TempDir;
using testing::writeTestFile;

std::vector<std::string> walkedNames(const std::string& root,
                                     const std::string& rootName) {
  std::vector<std::string> names;
  Error err = walkTree(root, rootName, [&names](const WalkEntry& entry) {
    // A directory "a" under root "root" is recorded as "root/a/"; a file is recorded bare.
    names.push_back(entry.name + (S_ISDIR(entry.info.st_mode) ? "/" : ""));
    return Error();
  });
  EXPECT_FALSE(err) << err.message();
  return names;
}

TEST(TreeWalkTest, DepthFirstInByteOrder) {
  TempDir dir;
  for (const char* file : {"r/b", "r/a/z", "r/a/y/x", "r/B", "r/a.txt", "r/_",
                           "r/\xC3\xA9", "r/~"}) {
    writeTestFile(dir.join(file), "");
  }
  std::filesystem::create_directories(dir.join("r/empty"));
  // Byte order puts "B" (0x42) before "_" (0x5F) before lowercase letters. "a" sorts before
  // "a.txt" because it is a prefix, and its whole subtree comes first. The two-byte name sorts
  // last because its first byte is above "~" (0x7E).
  EXPECT_THAT(walkedNames(dir.join("r"), "root"),
              ElementsAre("root/", "root/B", "root/_", "root/a/", "root/a/y/",
                          "root/a/y/x", "root/a/z", "root/a.txt", "root/b",
                          "root/empty/", "root/~", "root/\xC3\xA9"));
}

TEST(TreeWalkTest, DotRootNamesChildrenWithoutPrefix) {
  TempDir dir;
  writeTestFile(dir.join("d/f"), "");
  // The root itself keeps its name and shows as "./", while its children get no prefix.
  EXPECT_THAT(walkedNames(dir.path(), "."), ElementsAre("./", "d/", "d/f"));
}

TEST(TreeWalkTest, SymbolicLinksAreReportedNotFollowed) {
  TempDir dir;
  writeTestFile(dir.join("r/target/f"), "");
  ASSERT_EQ(::symlink("target", dir.join("r/link").c_str()), 0);
  std::vector<std::string> links;
  ASSERT_FALSE(walkTree(dir.join("r"), "r", [&](const WalkEntry& entry) {
    if (S_ISLNK(entry.info.st_mode)) links.push_back(entry.name);
    return Error();
  }));
  EXPECT_THAT(links, ElementsAre("r/link"));
}

TEST(TreeWalkTest, VisitorErrorStopsTheWalk) {
  TempDir dir;
  writeTestFile(dir.join("r/a"), "");
  writeTestFile(dir.join("r/b"), "");
  const Error stop = makeError("stop");
  std::vector<std::string> seen;
  Error err = walkTree(dir.join("r"), "r", [&](const WalkEntry& entry) {
    seen.push_back(entry.name);
    // Returning `stop` at "r/a" means "r/b" is never visited, and the same error comes back from
    // walkTree.
    return entry.name == "r/a" ? stop : Error();
  });
  EXPECT_EQ(err, stop);
  EXPECT_THAT(seen, ElementsAre("r", "r/a"));
}

TEST(TreeWalkTest, MissingRootFails) {
  TempDir dir;
  Error err = walkTree(dir.join("none"), "none",
                       [](const WalkEntry&) { return Error(); });
  EXPECT_EQ(err.message(),
            "lstat " + dir.join("none") + ": no such file or directory");
}

TEST(TreeWalkTest, UnreadableDirectoryFails) {
  // The check only means something when the process is held to the directory's mode bits.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every directory";
  TempDir dir;
  writeTestFile(dir.join("r/locked/f"), "");
  ::chmod(dir.join("r/locked").c_str(), 0);
  Error err =
      walkTree(dir.join("r"), "r", [](const WalkEntry&) { return Error(); });
  ::chmod(dir.join("r/locked").c_str(), 0755);
  // "r/locked" itself is lstat-ed and visited. The failure comes when opendir runs on it to list
  // its children, and it is reported as "open".
  EXPECT_EQ(err.message(),
            "open " + dir.join("r/locked") + ": permission denied");
}

}  // namespace tree_walk_test
}  // namespace korvalen
