/*
 * Tests copyRegularFileOut with FakeCopier, a backend whose copyFrom runs a chosen act at the
 * destination it is handed. Before the act runs, FakeCopier records the source, the destination,
 * and the landing directory's emptiness and mode. The cases cover a regular file moved into place;
 * links, a FIFO and a directory refused; a taken target left as it was; the tool's own error
 * passed back; a copy that leaves nothing; and a target whose name is not a plain file name.
 */
#include "collect/copy_out.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "support/refusing_backend.h"
#include "support/test_files.h"

namespace korvalen {
namespace copy_out_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::pathExists;
using testing::readTestFile;
using testing::TempDir;
using testing::writeTestFile;

// Plays the copy tool: does `act` at the destination it is given, as the
// tool would with what the container hands over, and remembers where that
// was and what the directory held before.
class FakeCopier : public testing::RefusingBackend {
 public:
  explicit FakeCopier(std::function<Error(const std::string&)> act)
      : act_(std::move(act)) {}

  Error copyFrom(const Context&, Duration, const std::string& service,
                 const std::string& containerPath,
                 const std::string& localPath) override {
    source = service + ":" + containerPath;
    destination = localPath;
    // The destination's parent is the landing directory that copyRegularFileOut made.
    const fs::path landing = fs::path(localPath).parent_path();
    // Recorded before the act runs, so this shows the state of the fresh directory, not what the
    // act wrote into it.
    landingWasEmpty = fs::is_empty(landing);
    landingMode = fs::status(landing).permissions();
    return act_(localPath);
  }

  std::string source;
  std::string destination;
  bool landingWasEmpty = false;
  fs::perms landingMode = fs::perms::none;

 private:
  std::function<Error(const std::string&)> act_;
};

class CopyOutTest : public ::testing::Test {
 protected:
  Error copy(FakeCopier& copier, const std::string& localPath) {
    return copyRegularFileOut(copier, Context::background(), 300s, "database",
                              "/logs/neo4j.log", localPath);
  }

  TempDir dir_;
  // target_ is built from dir_, so dir_ must be declared above it.
  const std::string target_ = dir_.join("database/neo4j.log");

  // Only the target's parent is created; the target itself must not exist for the move to succeed.
  void SetUp() override { fs::create_directories(dir_.join("database")); }
};

TEST_F(CopyOutTest, ARegularFileIsMovedIntoPlace) {
  FakeCopier copier([](const std::string& path) {
    writeTestFile(path, "Started.\n");
    return Error();
  });
  ASSERT_FALSE(copy(copier, target_));
  EXPECT_EQ(readTestFile(target_), "Started.\n");
  EXPECT_EQ(copier.source, "database:/logs/neo4j.log");
  // A fresh private directory beside the target, gone afterwards.
  EXPECT_EQ(fs::path(copier.destination).filename(), "neo4j.log");
  // Two parent_path steps: neo4j.log sits in the landing directory, which sits in "database"
  // beside the target.
  EXPECT_EQ(fs::path(copier.destination).parent_path().parent_path(),
            dir_.join("database"));
  EXPECT_TRUE(copier.landingWasEmpty);
  // Mode 0700 is owner_all in std::filesystem terms, with no group or other bits.
  EXPECT_EQ(copier.landingMode, fs::perms::owner_all);
  // Only the moved file remains, so the landing directory was removed after the move.
  EXPECT_THAT(testing::filesIn(dir_.join("database")),
              ElementsAre("neo4j.log"));
}

// Anything but a regular file is removed unopened, and nothing takes the
// target's name.
TEST_F(CopyOutTest, AnythingElseIsRefused) {
  const std::string secret = dir_.join("secret");
  writeTestFile(secret, "outside");
  const struct {
    const char* what;
    std::function<Error(const std::string&)> act;
    const char* error;
  } cases[] = {
      {"a link",
       [&](const std::string& path) {
         // The link points at a file outside the tree; the check of its contents after the loop
         // shows that the refusal never wrote through the link.
         fs::create_symlink(secret, path);
         return Error();
       },
       "copied as a symbolic link, not a regular file"},
      {"a link to standard output",
       [](const std::string& path) {
         // A link to standard output has a target outside any directory the test controls.
         fs::create_symlink("/dev/stdout", path);
         return Error();
       },
       "copied as a symbolic link, not a regular file"},
      {"a FIFO",
       [](const std::string& path) {
         EXPECT_EQ(::mkfifo(path.c_str(), 0644), 0);
         return Error();
       },
       "copied as a named pipe, not a regular file"},
      {"a directory",
       [](const std::string& path) {
         // Writing a file inside the destination leaves a directory there, as a tool that copied a
         // directory would.
         writeTestFile(path + "/inside.log", "x");
         return Error();
       },
       "copied as a directory, not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeCopier copier(c.act);
    EXPECT_EQ(copy(copier, target_).message(), c.error);
    // Nothing is listed: the landing directory and what arrived in it are gone, and no file took
    // the target's name.
    EXPECT_THAT(testing::filesIn(dir_.join("database")), IsEmpty());
  }
  EXPECT_EQ(readTestFile(secret), "outside");
}

TEST_F(CopyOutTest, ATakenNameIsNotReplaced) {
  writeTestFile(dir_.join("elsewhere"), "theirs");
  // A plain file and a link at the target must each block the move; the link case also shows the
  // move never writes through the link to "elsewhere".
  for (const bool asLink : {false, true}) {
    SCOPED_TRACE(asLink ? "a link" : "a file");
    fs::remove(target_);
    if (asLink) {
      fs::create_symlink(dir_.join("elsewhere"), target_);
    } else {
      writeTestFile(target_, "an earlier copy");
    }
    FakeCopier copier([](const std::string& path) {
      writeTestFile(path, "new");
      return Error();
    });
    // The no-replace move refuses, and the error ends with the target path and "file exists".
    EXPECT_THAT(copy(copier, target_).message(),
                ::testing::EndsWith(" " + target_ + ": file exists"));
    EXPECT_THAT(testing::filesIn(dir_.join("database")),
                ElementsAre("neo4j.log"));
  }
  EXPECT_EQ(readTestFile(dir_.join("elsewhere")), "theirs");
}

TEST_F(CopyOutTest, TheCopyToolsFailureComesBackUnchanged) {
  const Error failed = makeError("exit status 1");
  FakeCopier copier([&](const std::string& path) {
    // The partial file the tool left before failing is removed together with the landing
    // directory.
    writeTestFile(path, "partial");
    return failed;
  });
  // Compared as errors: the exact error the tool returned, with no wrapping.
  EXPECT_EQ(copy(copier, target_), failed);
  EXPECT_THAT(testing::filesIn(dir_.join("database")), IsEmpty());
}

TEST_F(CopyOutTest, ACopyThatLeavesNothingFails) {
  FakeCopier copier([](const std::string&) { return Error(); });
  // With nothing at the destination lstat fails, and its error is wrapped with the container path.
  EXPECT_THAT(copy(copier, target_).message(),
              ::testing::StartsWith("the copy of /logs/neo4j.log left no "
                                    "file: lstat "));
  EXPECT_THAT(testing::filesIn(dir_.join("database")), IsEmpty());
}

TEST_F(CopyOutTest, ATargetThatIsNoPlainNameRunsNoCopy) {
  bool ran = false;
  FakeCopier copier([&](const std::string&) {
    ran = true;
    return Error();
  });
  // ".." as the last component fails checkPathComponent before any directory is made, so the
  // copier never runs.
  EXPECT_EQ(copy(copier, dir_.join("database/..")).message(),
            "unsafe file name \"..\": names a directory itself");
  EXPECT_FALSE(ran);
}

}  // namespace copy_out_test
}  // namespace korvalen
