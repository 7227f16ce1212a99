/*
 * Runs applyCreateRetention against a temporary directory and a FakeS3Backend bucket. Each test
 * checks which files and objects survive, how often the S3 factory is called and what is logged.
 * Failures to make a client or to list the bucket are checked for their messages and for what they
 * leave on disk. A future-dated file is checked to show that the backup just made is still kept.
 */
#include "backup/create_retention.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fake_s3_backend.h"
#include "support/log_capture.h"
#include "support/test_files.h"

namespace korvalen {
namespace create_retention_test {

using ::testing::IsEmpty;
using Names = std::vector<std::string>;

// These are three backups a day apart, and kB3 is the newest; the cases pass kB3 as the backup
// just made.
const std::string kB1 = "korvalen_backup_20250301_120000.tar.gz";
const std::string kB2 = "korvalen_backup_20250302_120000.tar.gz";
const std::string kB3 = "korvalen_backup_20250303_120000.tar.gz";

// After a backup the directory is pruned, and the bucket too when the
// backup was uploaded; with both rules off nothing happens and nothing is
// logged.
TEST(ApplyCreateRetention, PrunesTheDirectoryAndTheBucketOfAnUpload) {
  // Each case names a policy, whether the backup was uploaded, what should remain locally and in
  // the bucket, and the summary line expected in the log (empty when retention is off).
  const struct {
    const char* name;
    RetentionConfig policy;
    bool upload;
    Names localLeft;
    std::set<std::string> bucketLeft;
    Names logged;
  } cases[] = {
      {"retention off", {}, true, {kB1, kB2, kB3}, {kB1, kB2, kB3}, {}},
      {"local only",
       {.count = 2},
       false,
       {kB2, kB3},
       {kB1, kB2, kB3},
       {"Applying retention policy (days: 0, count: 2) to 1 location(s)"}},
      {"with the bucket",
       {.days = -3, .count = 1},
       true,
       {kB3},
       {kB3},
       {"Applying retention policy (days: -3, count: 1) to 2 location(s)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    // Each file's contents is just its own name.
    for (const std::string& name : {kB1, kB2, kB3}) {
      testing::writeTestFile(dir.join(name), name);
    }
    Configuration config;
    config.backupDir = dir.path();
    config.retention = c.policy;
    testing::FakeS3Backend bucket("b", "");
    bucket.objects = {kB1, kB2, kB3};
    int clientsMade = 0;
    // The factory counts its calls so the test can check that a client is made only when the
    // bucket is one of the locations.
    S3BackendFactory makeS3 = [&]() -> Expected<std::unique_ptr<S3Backend>> {
      ++clientsMade;
      return testing::borrowS3Backend(bucket);
    };
    testing::LogCapture log;

    Error err = applyCreateRetention(Context::background(), config, c.upload,
                                     makeS3, kB3);

    ASSERT_TRUE(err.ok()) << err.message();
    EXPECT_EQ(testing::filesIn(dir.path()), c.localLeft);
    EXPECT_EQ(bucket.objects, c.bucketLeft);
    // A client is expected only when the backup was uploaded and retention is on. The "retention
    // off" case uploads but makes none, because retentionLegsForCreate returns early.
    EXPECT_EQ(clientsMade, c.upload && !c.logged.empty() ? 1 : 0);
    Names info = log.messages("info");
    // Only the first info line, the policy summary, is compared; any later info lines are cut off.
    if (info.size() > 1) info.resize(1);
    EXPECT_EQ(info, c.logged);
  }
}

// The bucket's failure is the step's, and the directory is still pruned.
// Without a client the step fails before anything is deleted.
TEST(ApplyCreateRetention, BucketFailures) {
  testing::TempDir dir;
  for (const std::string& name : {kB1, kB2}) {
    testing::writeTestFile(dir.join(name), name);
  }
  Configuration config;
  config.backupDir = dir.path();
  config.retention.count = 1;

  // A null factory fails before any planning, so both files stay even though the count is 1.
  Error noClient =
      applyCreateRetention(Context::background(), config, true, nullptr, kB2);
  EXPECT_EQ(noClient.message(),
            "failed to create S3 client for retention: this build has no S3 "
            "client");
  EXPECT_EQ(testing::filesIn(dir.path()), (Names{kB1, kB2}));

  // A factory that fails gets the same "failed to create S3 client for retention" prefix, and
  // again nothing local is deleted.
  Error refused = applyCreateRetention(
      Context::background(), config, true,
      []() -> Expected<std::unique_ptr<S3Backend>> {
        return makeError("no credentials found");
      },
      kB2);
  EXPECT_EQ(refused.message(),
            "failed to create S3 client for retention: no credentials found");
  EXPECT_EQ(testing::filesIn(dir.path()), (Names{kB1, kB2}));

  testing::FakeS3Backend bucket("b", "p");
  // The client is made, but listing the bucket fails; this failure becomes the step's error.
  bucket.listFailure = "ListObjectsV2: 503 SlowDown";
  Error listing = applyCreateRetention(
      Context::background(), config, true,
      [&]() -> Expected<std::unique_ptr<S3Backend>> {
        return testing::borrowS3Backend(bucket);
      },
      kB2);
  EXPECT_EQ(listing.message(),
            "retention failed at s3://b/p: ListObjectsV2: 503 SlowDown");
  // The directory is still pruned despite the bucket's failure: a count of 1 keeps only kB2.
  EXPECT_EQ(testing::filesIn(dir.path()), Names{kB2});
}

// A stray file whose name carries a future time counts as the newest
// backup; the backup just made is kept beside it in the directory and the
// bucket, with a warning naming the file, and the older ones are pruned
// as the rules say.
TEST(ApplyCreateRetention, KeepsTheBackupJustMadeBesideAFutureDatedFile) {
  // This name carries a later time than every real backup, so retention ranks it as the newest.
  const std::string future = "korvalen_backup_20990101_000000.tar.gz";
  // The backup just made has the .enc suffix of an encrypted archive and is still matched by
  // keepBackupJustMade.
  const std::string justMade = "korvalen_backup_20250304_120000.tar.gz.enc";
  testing::TempDir dir;
  for (const std::string& name : {kB1, kB2, future, justMade}) {
    testing::writeTestFile(dir.join(name), name);
  }
  Configuration config;
  config.backupDir = dir.path();
  // With a count of 1 only the future file would survive, so justMade stays only because it is
  // protected.
  config.retention.count = 1;
  testing::FakeS3Backend bucket("b", "");
  // The bucket never had kB2, so kB1 is the only object pruned there.
  bucket.objects = {kB1, future, justMade};
  testing::LogCapture log;

  Error err = applyCreateRetention(
      Context::background(), config, true,
      [&]() -> Expected<std::unique_ptr<S3Backend>> {
        return testing::borrowS3Backend(bucket);
      },
      justMade);

  ASSERT_TRUE(err.ok()) << err.message();
  EXPECT_EQ(testing::filesIn(dir.path()), (Names{justMade, future}));
  EXPECT_EQ(bucket.objects, (std::set<std::string>{future, justMade}));
  EXPECT_EQ(log.messages("warning"),
            (Names{"Keeping backup " + justMade +
                       " just made at local:" + dir.path() +
                       ": dated later than it and so counted as "
                       "newer: " +
                       future,
                   "Keeping backup " + justMade +
                       " just made at s3://b: dated later than it and so "
                       "counted as newer: " +
                       future}));
}

}  // namespace create_retention_test
}  // namespace korvalen
