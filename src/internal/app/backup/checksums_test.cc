/*
 * Checks which files calculateBackupChecksums hashes and under which keys. A missing prefect.dump
 * is left out, while a missing database directory fails the walk. A symbolic link inside database/
 * makes the call fail at open. Each expected digest is paired with the content the test writes.
 */
#include "backup/checksums.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/test_files.h"

namespace korvalen {
namespace checksums_test {

using ::testing::ElementsAre;
using ::testing::Pair;

// Expected digests: kAbc for every file written with "abc", and kEmpty for the empty one.
constexpr const char* kAbc =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr const char* kEmpty =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

TEST(BackupChecksums, EveryDatabaseFileThenThePrefectDump) {
  testing::TempDir root;
  testing::writeTestFile(root.join("database/neo4j.dump"), "abc");
  testing::writeTestFile(root.join("database/sub/part.backup"), "");
  testing::writeTestFile(root.join("prefect.dump"), "abc");
  Expected<std::map<std::string, std::string>> sums =
      calculateBackupChecksums(root.path(), false);
  ASSERT_TRUE(sums.ok()) << sums.error().message();
  // ElementsAre checks order as well: the map's ascending keys put both database files before
  // "prefect.dump".
  EXPECT_THAT(*sums, ElementsAre(Pair("database/neo4j.dump", kAbc),
                                 Pair("database/sub/part.backup", kEmpty),
                                 Pair("prefect.dump", kAbc)));

  sums = calculateBackupChecksums(root.path(), true);
  ASSERT_TRUE(sums.ok());
  EXPECT_FALSE(sums->contains("prefect.dump"));
}

TEST(BackupChecksums, MissingPrefectDumpIsLeftOutMissingDatabaseFails) {
  testing::TempDir root;
  testing::writeTestFile(root.join("database/neo4j.dump"), "abc");
  Expected<std::map<std::string, std::string>> sums =
      calculateBackupChecksums(root.path(), false);
  ASSERT_TRUE(sums.ok());
  EXPECT_THAT(*sums, ElementsAre(Pair("database/neo4j.dump", kAbc)));

  testing::TempDir empty;
  // A root without database/ fails when the walk is set up, before prefect.dump is looked at.
  sums = calculateBackupChecksums(empty.path(), false);
  ASSERT_FALSE(sums.ok());
  EXPECT_THAT(sums.error().message(),
              ::testing::StartsWith(
                  "failed to calculate Neo4j backup checksums: walk "));
}

TEST(BackupChecksums, ALinkIsNeverFollowed) {
  testing::TempDir root;
  testing::writeTestFile(root.join("secret"), "abc");
  testing::writeTestFile(root.join("database/neo4j.dump"), "abc");
  // The link sits inside database/ but names a file outside the root; skipTaskManager is true, so
  // only the walk is exercised.
  ASSERT_EQ(::symlink(root.join("secret").c_str(),
                      root.join("database/link").c_str()),
            0);
  Expected<std::map<std::string, std::string>> sums =
      calculateBackupChecksums(root.path(), true);
  ASSERT_FALSE(sums.ok());
  EXPECT_THAT(sums.error().message(),
              ::testing::HasSubstr("failed to calculate checksum for "
                                   "database/link: open "));
}

}  // namespace checksums_test
}  // namespace korvalen
