/*
 * Tests the backup collector's pieces from the bottom up. listBackupArchives runs against real
 * temporary directories, and newestNewArchive over a table of cases. runStandardBackup is driven
 * by engines given as lambdas that write an archive or fail. includeBackupCollector is tested with
 * runners returning fixed results, checking what lands in the context's artifact.
 */
#include "collect/backup_collector.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_collect_run.h"

namespace korvalen {
namespace backup_collector_test {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::TempDir;
using testing::TestCollectRun;
using testing::writeTestFile;

TEST(ListBackupArchivesTest, ListsOnlyArchiveNamesSorted) {
  TempDir dir;
  // Only names matching korvalen_backup_*.tar.gz count: the ".enc" suffix, the "old_" prefix and
  // the bare ".tar" all miss, while "korvalen_backup_.tar.gz" matches because * may match nothing.
  for (const char* name :
       {"korvalen_backup_20251112_142501.tar.gz", "notes.txt",
        "korvalen_backup_20250101_000000.tar.gz", "korvalen_backup_.tar.gz",
        "korvalen_backup_20250101_000000.tar.gz.enc",
        "old_korvalen_backup_20240101_000000.tar.gz",
        "korvalen_backup_20250101_000000.tar"}) {
    writeTestFile(dir.join(name), "x");
  }
  Expected<std::vector<std::string>> listed = listBackupArchives(dir.path());
  ASSERT_TRUE(listed.ok()) << listed.error().message();
  // The order is ascending byte order: "korvalen_backup_." sorts before "korvalen_backup_2"
  // because '.' (0x2E) is below '2' (0x32).
  EXPECT_THAT(*listed,
              ElementsAre(dir.join("korvalen_backup_.tar.gz"),
                          dir.join("korvalen_backup_20250101_000000.tar.gz"),
                          dir.join("korvalen_backup_20251112_142501.tar.gz")));
}

// The directory is never created, so opendir reports ENOENT, which is read as an empty listing
// rather than an error.
TEST(ListBackupArchivesTest, ADirectoryNotMadeYetHoldsNone) {
  TempDir dir;
  Expected<std::vector<std::string>> listed =
      listBackupArchives(dir.join("korvalen_backups"));
  ASSERT_TRUE(listed.ok()) << listed.error().message();
  EXPECT_THAT(*listed, IsEmpty());
}

// A regular file at the path makes opendir fail with "not a directory", which is not ENOENT and so
// is a real error.
TEST(ListBackupArchivesTest, AFileInPlaceOfTheDirectoryFails) {
  TempDir dir;
  writeTestFile(dir.join("file"), "x");
  Expected<std::vector<std::string>> listed =
      listBackupArchives(dir.join("file"));
  ASSERT_FALSE(listed.ok());
  // The message nests fileError's "open <path>: <reason>" under the listing prefix.
  EXPECT_EQ(listed.error().message(),
            "failed to list backup archives in " + dir.join("file") +
                ": open " + dir.join("file") + ": not a directory");
}

struct NewestCase {
  const char* label;
  std::vector<std::string> before;
  std::vector<std::string> after;
  std::string expected;
};

TEST(NewestNewArchiveTest, PicksTheGreatestNewPath) {
  const std::string a = "/b/korvalen_backup_20250101_000000.tar.gz";
  const std::string b = "/b/korvalen_backup_20250102_000000.tar.gz";
  const std::string c = "/b/korvalen_backup_20250103_000000.tar.gz";
  // Only paths of after that are missing from before are candidates, so an archive removed between
  // the two listings never counts as new; of several new ones, the greatest string wins.
  const NewestCase cases[] = {
      {"first archive", {}, {a}, a},
      {"one new among old ones", {a, c}, {a, b, c}, b},
      {"several new: the newest", {a}, {c, a, b}, c},
      {"nothing new", {a, b}, {a, b}, ""},
      {"an old one removed, nothing new", {a, b}, {b}, ""},
      {"nothing at all", {}, {}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(newestNewArchive(c.before, c.after), c.expected) << c.label;
  }
}

TEST(StandardBackupTest, TheNewArchiveOfTheEngineIsTheResult) {
  TempDir backups;
  writeTestFile(backups.join("korvalen_backup_20250101_000000.tar.gz"), "old");
  TestCollectRun run;
  run.ops().config().backupDir = backups.path();
  const BackupEngine writesOne = [&](CollectContext&) {
    writeTestFile(backups.join("korvalen_backup_20250102_000000.tar.gz"), "n");
    return Error();
  };
  // The engine writes a later archive beside the old one, so the difference between the two
  // listings is exactly that file.
  Expected<std::string> archive = runStandardBackup(run.cc(), writesOne);
  ASSERT_TRUE(archive.ok()) << archive.error().message();
  EXPECT_EQ(*archive, backups.join("korvalen_backup_20250102_000000.tar.gz"));

  const Error cause = makeError("neo4j dump failed");
  // The same run is reused. The engine's error is returned as the result's error before the second
  // listing is taken.
  archive = runStandardBackup(run.cc(), [&](CollectContext&) { return cause; });
  ASSERT_FALSE(archive.ok());
  EXPECT_TRUE(isError(archive.error(), cause));
}

// Listing happens before the engine runs, so a blocked backup directory stops the run with the
// engine never called.
TEST(StandardBackupTest, AnUnlistableBackupDirectoryFailsBeforeTheBackup) {
  TempDir backups;
  TestCollectRun run;
  const std::string blocked = backups.join("in-the-way");
  writeTestFile(blocked, "x");
  run.ops().config().backupDir = blocked;
  bool ran = false;
  Expected<std::string> archive =
      runStandardBackup(run.cc(), [&](CollectContext&) {
        ran = true;
        return Error();
      });
  EXPECT_FALSE(ran);
  ASSERT_FALSE(archive.ok());
  EXPECT_EQ(archive.error().message(), "failed to list backup archives in " +
                                           blocked + ": open " + blocked +
                                           ": not a directory");
}

class BackupCollectorTest : public ::testing::Test {
 protected:
  TestCollectRun run_;
};

TEST_F(BackupCollectorTest, TheArchiveBecomesTheArtifact) {
  Collector collector = includeBackupCollector([](CollectContext&) {
    return Expected<std::string>("/b/korvalen_backup_20250101_000000.tar.gz");
  });
  // The runner's path is stored through setArtifact and read back with takeArtifact.
  ASSERT_TRUE(collector.run(run_.cc()).ok());
  EXPECT_EQ(run_.cc().takeArtifact(),
            "/b/korvalen_backup_20250101_000000.tar.gz");
}

TEST_F(BackupCollectorTest, NoArchiveLeavesNoArtifact) {
  Collector collector = includeBackupCollector(
      [](CollectContext&) { return Expected<std::string>(std::string()); });
  ASSERT_TRUE(collector.run(run_.cc()).ok());
  EXPECT_EQ(run_.cc().takeArtifact(), "");
}

TEST_F(BackupCollectorTest, AFailedBackupFailsTheCollector) {
  const Error cause = makeError("neo4j dump failed");
  Collector collector = includeBackupCollector(
      [cause](CollectContext&) { return Expected<std::string>(cause); });
  Error err = collector.run(run_.cc());
  // The runner's error gains the "backup failed: " prefix, yet the original cause is still found
  // inside it, and the artifact stays empty.
  EXPECT_EQ(err.message(), "backup failed: neo4j dump failed");
  EXPECT_TRUE(isError(err, cause));
  EXPECT_EQ(run_.cc().artifact, "");
}

}  // namespace backup_collector_test
}  // namespace korvalen
