/*
 * Tests LocalLocation against a directory holding two real backups beside look-alikes: links, a
 * directory and files with near-backup names. Listing must return just the two backups, and
 * removal must refuse every look-alike and leave the directory unchanged. Removing a real backup
 * twice succeeds both times. One test runs the same name check on S3Location through a fake client
 * that records calls.
 */
#include "backup/retention/local_location.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "backup/retention/s3_location.h"
#include "support/fake_s3_backend.h"
#include "support/test_files.h"

namespace korvalen {
namespace local_location_test {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

constexpr const char* kOlder = "korvalen_backup_20250301_120000.tar.gz";
constexpr const char* kNewer = "korvalen_backup_20250302_120000.tar.gz.enc";
// Becomes a link to a file outside the directory, which must survive every removal.
constexpr const char* kLink = "korvalen_backup_20250303_120000.tar.gz";
constexpr const char* kDangling = "korvalen_backup_20250304_120000.tar.gz";
constexpr const char* kDirectory = "korvalen_backup_20250305_120000.tar.gz";

std::vector<std::string> namesOf(const std::vector<BackupRef>& refs) {
  std::vector<std::string> names;
  for (const BackupRef& ref : refs) names.push_back(ref.name);
  return names;
}

// A backup directory with two backups and everything else that may share
// it: a link and a directory named like backups, other files, names with
// no valid date, the staging directory of a run.
class LocalLocationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::writeTestFile(dir_.join(kOlder), "older");
    testing::writeTestFile(dir_.join(kNewer), "newer");
    testing::writeTestFile(outside_.join("precious"), "precious");
    // A fatal failure in SetUp keeps the test body from running on a fixture that was not fully
    // built.
    ASSERT_EQ(
        ::symlink(outside_.join("precious").c_str(), dir_.join(kLink).c_str()),
        0);
    ASSERT_EQ(::symlink(outside_.join("nothing").c_str(),
                        dir_.join(kDangling).c_str()),
              0);
    std::filesystem::create_directory(dir_.join(kDirectory));
    testing::writeTestFile(dir_.join(kDirectory) + "/inside", "inside");
    // Plain text, a name with no date, a date that does not exist, and a copy suffix: none of them
    // matches the whole pattern.
    for (const char* other : {"notes.txt", "korvalen_backup_latest.tar.gz",
                              "korvalen_backup_20251399_000000.tar.gz",
                              "korvalen_backup_20250301_120000_2.tar.gz"}) {
      testing::writeTestFile(dir_.join(other), other);
    }
    // Its dot name cannot match, so list skips it without calling stat.
    std::filesystem::create_directory(dir_.join(".korvalen_backup_staging_x1"));
  }

  testing::TempDir dir_;
  testing::TempDir outside_;
  // Declared after dir_, so dir_ is constructed first and its path is ready here.
  LocalLocation location_{dir_.path()};
};

TEST_F(LocalLocationTest, ListsOnlyRegularFilesWithBackupNames) {
  Expected<std::vector<BackupRef>> refs = location_.list(Context::background());
  ASSERT_TRUE(refs) << refs.error().message();
  // Unordered because readdir promises no order; the link, the dangling link and the directory are
  // all dropped by the regular-file check.
  EXPECT_THAT(namesOf(*refs), UnorderedElementsAre(kOlder, kNewer));
  EXPECT_EQ(location_.name(), "local:" + dir_.path());
}

TEST_F(LocalLocationTest, AMissingDirectoryIsAListingFailure) {
  LocalLocation missing(dir_.join("missing"));
  Expected<std::vector<BackupRef>> refs = missing.list(Context::background());
  ASSERT_FALSE(refs);
  EXPECT_EQ(refs.error().message(),
            "failed to list backups in " + dir_.join("missing") + ": open " +
                dir_.join("missing") + ": no such file or directory");
}

// Whatever a caller hands over, only a backup archive name is ever
// removed, and only as a file: a link or directory with such a name stays
// (and the link's target with it).
TEST_F(LocalLocationTest, RemovesNothingButBackupFiles) {
  // The first four fail the name check, the "../" one because the whole name must match, so the
  // file system is never touched; the last two pass it and fail the lstat type check.
  const struct {
    std::string name;
    std::string error;
  } cases[] = {
      {"notes.txt", "refusing to delete \"notes.txt\" from " + dir_.path() +
                        ": not a backup archive name"},
      {"korvalen_backup_latest.tar.gz",
       "refusing to delete \"korvalen_backup_latest.tar.gz\" from " +
           dir_.path() + ": not a backup archive name"},
      {"korvalen_backup_20251399_000000.tar.gz",
       "refusing to delete \"korvalen_backup_20251399_000000.tar.gz\" from " +
           dir_.path() + ": not a backup archive name"},
      {std::string("../") + kOlder,
       "refusing to delete \"../" + std::string(kOlder) + "\" from " +
           dir_.path() + ": not a backup archive name"},
      {kLink, "failed to delete backup " + dir_.join(kLink) +
                  ": it is a symbolic link, not a backup file"},
      {kDirectory, "failed to delete backup " + dir_.join(kDirectory) +
                       ": it is a directory, not a backup file"},
  };
  // A snapshot taken before any removal; equality afterwards proves that no case removed anything.
  const std::vector<std::string> before = testing::filesIn(dir_.path());
  for (const auto& c : cases) {
    Error err = location_.remove(Context::background(), BackupRef{c.name});
    EXPECT_EQ(err.message(), c.error) << c.name;
  }
  EXPECT_EQ(testing::filesIn(dir_.path()), before);
  // The link's target keeps its content, so removal never followed the link.
  EXPECT_EQ(testing::readTestFile(outside_.join("precious")), "precious");
}

TEST_F(LocalLocationTest, RemovesABackupAndCountsOneAlreadyGoneAsRemoved) {
  EXPECT_TRUE(location_.remove(Context::background(), BackupRef{kOlder}).ok());
  EXPECT_FALSE(testing::pathExists(dir_.join(kOlder)));
  // The second call meets ENOENT at lstat and counts the backup as already removed.
  EXPECT_TRUE(location_.remove(Context::background(), BackupRef{kOlder}).ok());
  EXPECT_TRUE(testing::pathExists(dir_.join(kNewer)));
}

// The S3 location refuses the same names, naming the bucket, and asks the
// client to delete nothing for them; a backup's object key is the
// client's.
TEST(S3Location, RemovesOnlyBackupNamesUnderThePrefix) {
  // A fake client for bucket "bucket" under prefix "nightly"; the expected location name joins
  // both.
  testing::FakeS3Backend client("bucket", "nightly");
  client.objects = {std::string("nightly/") + kOlder, "nightly/notes.txt"};
  S3Location location(client);
  EXPECT_EQ(location.name(), "s3://bucket/nightly");

  Error refused =
      location.remove(Context::background(), BackupRef{"notes.txt"});
  EXPECT_EQ(refused.message(),
            "refusing to delete \"notes.txt\" from s3://bucket/nightly: not a "
            "backup archive name");
  // The refusal happens before the client is asked for anything.
  EXPECT_THAT(client.removeCalls, IsEmpty());

  EXPECT_TRUE(location.remove(Context::background(), BackupRef{kOlder}).ok());
  // The location is given a base name, yet the recorded call carries the full key under the
  // prefix.
  EXPECT_THAT(client.removeCalls,
              ElementsAre(std::string("nightly/") + kOlder));
  // The fake dropped the removed key and kept the other object.
  EXPECT_THAT(client.objects, ElementsAre("nightly/notes.txt"));
}

}  // namespace local_location_test
}  // namespace korvalen
