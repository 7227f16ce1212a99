/*
 * Runs the same cases against renameNoReplace and moveByLink through the kMovers table, then tests
 * how publishUnderFreeName numbers its names. Each case gets its own TempDir, so one mover's files
 * never meet another's. A failed move must leave the source, whatever holds the name, and that
 * holder's link target unchanged.
 */
#include "core/publish_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <functional>

#include "core/errno_error.h"
#include "support/test_files.h"

namespace korvalen {
namespace publish_file_test {

namespace fs = std::filesystem;
using testing::pathExists;
using testing::readTestFile;
using testing::TempDir;
using testing::writeTestFile;

using Mover = std::function<Error(const std::string&, const std::string&)>;

// Both ways of moving without replacing: the rename with its flag, and the
// hard link that stands in for it where a file system refuses the flag.
const struct {
  const char* name;
  // Both functions share one signature, so each test can loop over them.
  Mover move;
} kMovers[] = {
    {"renameNoReplace", renameNoReplace},
    {"moveByLink", moveByLink},
};

TEST(RenameNoReplace, MovesToAFreeName) {
  for (const auto& mover : kMovers) {
    SCOPED_TRACE(mover.name);
    TempDir dir;
    writeTestFile(dir.join("new"), "content");
    // An Error is true when it holds a failure, so ASSERT_FALSE requires the move to succeed.
    ASSERT_FALSE(mover.move(dir.join("new"), dir.join("final")));
    EXPECT_EQ(readTestFile(dir.join("final")), "content");
    EXPECT_FALSE(pathExists(dir.join("new")));
  }
}

// Whatever holds the name, a link to elsewhere or one that points nowhere
// included, stays as it is, and so does the file that was to be moved.
TEST(RenameNoReplace, LeavesATakenNameAlone) {
  const struct {
    const char* what;
    // plant puts the holder at "final" in a fresh directory.
    std::function<void(const TempDir&)> plant;
  } holders[] = {
      {"a file", [](const TempDir& d) { writeTestFile(d.join("final"), "x"); }},
      {"a link",
       [](const TempDir& d) {
         fs::create_symlink(d.join("target"), d.join("final"));
       }},
      {"a dangling link",
       [](const TempDir& d) {
         fs::create_symlink(d.join("nowhere"), d.join("final"));
       }},
      {"a directory",
       [](const TempDir& d) { fs::create_directory(d.join("final")); }},
  };
  for (const auto& mover : kMovers) {
    for (const auto& holder : holders) {
      SCOPED_TRACE(std::string(mover.name) + ", " + holder.what);
      TempDir dir;
      // "target" is written before plant, so the "a link" holder points at an existing file.
      writeTestFile(dir.join("target"), "theirs");
      writeTestFile(dir.join("new"), "ours");
      holder.plant(dir);
      const Error err = mover.move(dir.join("new"), dir.join("final"));
      // Both movers give the same message, the hard-link path included.
      EXPECT_EQ(err.message(), "rename " + dir.join("new") + " " +
                                   dir.join("final") + ": file exists");
      const auto* system = findError<SystemError>(err);
      ASSERT_NE(system, nullptr);
      EXPECT_EQ(system->code(), EEXIST);
      EXPECT_EQ(readTestFile(dir.join("new")), "ours");
      EXPECT_EQ(readTestFile(dir.join("target")), "theirs");
      // Following the dangling link would have created "nowhere".
      EXPECT_FALSE(pathExists(dir.join("nowhere")));
    }
  }
}

TEST(RenameNoReplace, MissingSourceFails) {
  TempDir dir;
  // With no source, the message ends in the lower-case text for ENOENT.
  EXPECT_EQ(renameNoReplace(dir.join("a"), dir.join("b")).message(),
            "rename " + dir.join("a") + " " + dir.join("b") +
                ": no such file or directory");
}

// The first free name of stem, stem_2, stem_3, ... is taken, whatever holds
// the others.
TEST(PublishUnderFreeName, TakesTheFirstFreeName) {
  TempDir dir;
  const std::string out = dir.join("out");
  fs::create_directory(out);
  const std::string partial = dir.join("partial");

  writeTestFile(partial, "one");
  Expected<std::string> first =
      publishUnderFreeName(partial, out, "support_bundle_x", ".tar.gz");
  ASSERT_TRUE(first) << first.error().message();
  // The first publish gets the unnumbered name.
  EXPECT_EQ(*first, out + "/support_bundle_x.tar.gz");

  writeTestFile(partial, "two");
  Expected<std::string> second =
      publishUnderFreeName(partial, out, "support_bundle_x", ".tar.gz");
  ASSERT_TRUE(second) << second.error().message();
  // Numbering starts at _2; no "_1" is ever tried.
  EXPECT_EQ(*second, out + "/support_bundle_x_2.tar.gz");

  // A symbolic link that points nowhere still makes _3 taken, so the next publish lands on _4.
  fs::create_symlink(dir.join("elsewhere"), out + "/support_bundle_x_3.tar.gz");
  writeTestFile(partial, "four");
  Expected<std::string> fourth =
      publishUnderFreeName(partial, out, "support_bundle_x", ".tar.gz");
  ASSERT_TRUE(fourth) << fourth.error().message();
  EXPECT_EQ(*fourth, out + "/support_bundle_x_4.tar.gz");

  EXPECT_EQ(readTestFile(*first), "one");
  EXPECT_EQ(readTestFile(*second), "two");
  EXPECT_EQ(readTestFile(*fourth), "four");
  EXPECT_FALSE(pathExists(dir.join("elsewhere")));
  // Each publish removes "partial", which is why it is written again before each call.
  EXPECT_FALSE(pathExists(partial));
}

// A missing directory gives ENOENT rather than EEXIST, so the search ends at the first name
// instead of trying more.
TEST(PublishUnderFreeName, OtherFailuresEndTheSearch) {
  TempDir dir;
  writeTestFile(dir.join("partial"), "x");
  Expected<std::string> published = publishUnderFreeName(
      dir.join("partial"), dir.join("missing"), "stem", ".ext");
  ASSERT_FALSE(published);
  EXPECT_EQ(published.error().message(),
            "rename " + dir.join("partial") + " " + dir.join("missing") +
                "/stem.ext: no such file or directory");
}

}  // namespace publish_file_test
}  // namespace korvalen
