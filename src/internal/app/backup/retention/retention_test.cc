/*
 * Drives retention end to end against a real temporary directory behind LocalLocation and a fake
 * S3 backend behind S3Location. applyRetention plans and, when its last argument is true, deletes;
 * planRetention, keepBackupJustMade and executeRetentionPlan run the same steps separately. Each
 * test checks the outcome of every location (kept, candidates, deleted, error), what is left on
 * disk and in the bucket, which removals the fake saw, and the exact log lines.
 */
#include "backup/retention/retention.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "backup/retention/local_location.h"
#include "backup/retention/s3_location.h"
#include "support/fake_s3_backend.h"
#include "support/log_capture.h"
#include "support/test_files.h"

namespace korvalen {
namespace retention_test {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Names = std::vector<std::string>;

const std::string kB1 = "korvalen_backup_20250301_120000.tar.gz";
const std::string kB2 = "korvalen_backup_20250302_120000.tar.gz";
// The one encrypted backup; it counts like the others, so keep-two keeps it beside kB4.
const std::string kB3 = "korvalen_backup_20250303_120000.tar.gz.enc";
const std::string kB4 = "korvalen_backup_20250304_120000.tar.gz";
// Both are dated before every real backup. Had the local listing taken them as backups, they would
// be the oldest and pruned first. Yet they stay and appear in no list.
const std::string kLinked = "korvalen_backup_20250201_120000.tar.gz";
const std::string kDirectory = "korvalen_backup_20250202_120000.tar.gz";

Names namesOf(const std::vector<BackupRef>& refs) {
  Names names;
  for (const BackupRef& ref : refs) names.push_back(ref.name);
  return names;
}

// Keep the two newest: the rule that needs no clock.
constexpr RetentionConfig kKeepTwo{.days = 0, .count = 2};

// A backup directory with four backups, and beside them what must never
// be pruned: a link and a directory named like (older) backups and other
// files; a bucket with three backups under its prefix and one outside.
struct Stores {
  Stores() {
    // Each file holds its own name as content.
    for (const std::string& name : {kB1, kB2, kB3, kB4, std::string("x.txt")}) {
      testing::writeTestFile(dir.join(name), name);
    }
    testing::writeTestFile(outside.join("target"), "target");
    // The link's target lies outside the backup directory, so a deletion that followed the link
    // would change a file the test reads back.
    std::filesystem::create_symlink(outside.join("target"), dir.join(kLinked));
    std::filesystem::create_directory(dir.join(kDirectory));
    // Three backups lie under the prefix, and kB1 sits at the bucket root, outside the prefix, so
    // it is never listed; with keep-two only kB2 is a candidate there.
    s3Client.objects = {"nightly/" + kB2, "nightly/" + kB3, "nightly/" + kB4,
                        kB1};
  }

  std::vector<StorageLocation*> locations() { return {&local, &s3}; }
  std::string localName() const { return "local:" + dir.path(); }

  testing::TempDir dir;
  testing::TempDir outside;
  // Members are built in declaration order, so `dir` exists before `local` takes its path, and
  // `s3Client` is destroyed after the `s3` that refers to it.
  LocalLocation local{dir.path()};
  testing::FakeS3Backend s3Client{"bucket", "nightly"};
  S3Location s3{s3Client};
};

class RetentionTest : public ::testing::Test {
 protected:
  Stores stores_;
  // Aliases into `stores_`, declared after it so they bind to members already built.
  testing::TempDir& dir_ = stores_.dir;
  testing::TempDir& outside_ = stores_.outside;
  LocalLocation& local_ = stores_.local;
  testing::FakeS3Backend& s3Client_ = stores_.s3Client;
  S3Location& s3_ = stores_.s3;

  std::vector<StorageLocation*> locations() { return stores_.locations(); }
  std::string localName() const { return stores_.localName(); }
};

// The directory's outcome comes first because locations() lists it before the bucket. The expected
// log has both summaries before the first deletion, so every location is planned before any is
// pruned, and candidates go newest first.
TEST_F(RetentionTest, PrunesExactlyTheCandidatesOfEveryLocation) {
  testing::LogCapture log;
  RetentionResult result =
      applyRetention(Context::background(), locations(), kKeepTwo, true);

  ASSERT_TRUE(result.err.ok()) << result.err.message();
  ASSERT_EQ(result.outcomes.size(), 2u);
  const PruneOutcome& local = result.outcomes[0];
  EXPECT_EQ(local.location, localName());
  EXPECT_EQ(namesOf(local.kept), (Names{kB4, kB3}));
  EXPECT_EQ(namesOf(local.candidates), (Names{kB2, kB1}));
  EXPECT_EQ(namesOf(local.deleted), (Names{kB2, kB1}));
  const PruneOutcome& s3 = result.outcomes[1];
  EXPECT_EQ(s3.location, "s3://bucket/nightly");
  EXPECT_EQ(namesOf(s3.kept), (Names{kB4, kB3}));
  EXPECT_EQ(namesOf(s3.deleted), Names{kB2});

  // Only kB1 and kB2 are gone; the link, the directory and x.txt survive. The expected list is in
  // byte order, the order the comparison needs.
  EXPECT_EQ(testing::filesIn(dir_.path()),
            (Names{kLinked, kDirectory, kB3, kB4, "x.txt"}));
  EXPECT_EQ(testing::readTestFile(outside_.join("target")), "target");
  // kB1, outside the prefix, survives; of the bucket's objects only nightly/kB2 was removed.
  EXPECT_THAT(s3Client_.objects,
              ElementsAre(kB1, "nightly/" + kB3, "nightly/" + kB4));
  EXPECT_EQ(log.messages("info"),
            (Names{
                "Retention at " + localName() +
                    ": 2 backup(s) kept, 2 candidate(s) to prune",
                "Retention at s3://bucket/nightly: 2 backup(s) kept, 1 "
                "candidate(s) to prune",
                "Pruned backup " + kB2 + " from " + localName(),
                "Pruned backup " + kB1 + " from " + localName(),
                "Pruned backup " + kB2 + " from s3://bucket/nightly",
            }));
}

// With the last argument false, candidates are reported as in a real run, but `deleted` stays
// empty and the fake records no removal; each would-be deletion is logged before the summaries.
TEST_F(RetentionTest, ADryRunDeletesNothingAndNamesEachCandidate) {
  const Names before = testing::filesIn(dir_.path());
  const auto objects = s3Client_.objects;
  testing::LogCapture log;
  RetentionResult result =
      applyRetention(Context::background(), locations(), kKeepTwo, false);

  ASSERT_TRUE(result.err.ok()) << result.err.message();
  ASSERT_EQ(result.outcomes.size(), 2u);
  EXPECT_EQ(namesOf(result.outcomes[0].candidates), (Names{kB2, kB1}));
  EXPECT_THAT(result.outcomes[0].deleted, IsEmpty());
  EXPECT_EQ(namesOf(result.outcomes[1].candidates), Names{kB2});
  EXPECT_THAT(result.outcomes[1].deleted, IsEmpty());
  EXPECT_EQ(testing::filesIn(dir_.path()), before);
  EXPECT_EQ(s3Client_.objects, objects);
  EXPECT_THAT(s3Client_.removeCalls, IsEmpty());
  EXPECT_EQ(
      log.messages("info"),
      (Names{
          "Would prune backup " + kB2 + " from " + localName() + " (dry run)",
          "Would prune backup " + kB1 + " from " + localName() + " (dry run)",
          "Would prune backup " + kB2 +
              " from s3://bucket/nightly (dry "
              "run)",
          "Retention at " + localName() +
              ": 2 backup(s) kept, 2 candidate(s) to prune",
          "Retention at s3://bucket/nightly: 2 backup(s) kept, 1 "
          "candidate(s) to prune",
      }));
}

// The backup just made stays whatever else the directory holds: a stray
// file dated in the future is the newest by its name, so with one backup
// kept the new one would go at once. It is kept, with a warning naming the
// file; without such a file it is kept by the rule and nothing is warned.
TEST(Retention, TheBackupJustMadeIsNeverPruned) {
  // Dated later than every other backup, so by its name it is the newest.
  const std::string future = "korvalen_backup_20990101_000000.tar.gz";
  const struct {
    const char* name;
    bool strayFuture;
    Names left;
  } cases[] = {
      {"future-dated file", true, {kLinked, kDirectory, kB4, future, "x.txt"}},
      {"newest by its name", false, {kLinked, kDirectory, kB4, "x.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Stores stores;
    if (c.strayFuture) {
      testing::writeTestFile(stores.dir.join(future), "stray");
    }
    testing::LogCapture log;
    // With count 1 the plan keeps only the newest by name: the stray file when it is present,
    // otherwise kB4.
    RetentionPlan plan = planRetention(Context::background(), {&stores.local},
                                       {.days = 0, .count = 1});
    ASSERT_TRUE(plan.err.ok()) << plan.err.message();
    // Called between planning and executing, so the backup just made leaves the candidates before
    // anything is deleted; in the stray case the warning names the file that outranked it.
    keepBackupJustMade(plan.entries, kB4);
    RetentionResult result =
        executeRetentionPlan(Context::background(), std::move(plan.entries));

    ASSERT_TRUE(result.err.ok()) << result.err.message();
    Names expected = c.left;
    // Sorted because the directory listing is compared in byte order.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(testing::filesIn(stores.dir.path()), expected);
    Names warned;
    if (c.strayFuture) {
      warned.push_back(
          "Keeping backup " + kB4 + " just made at " + stores.localName() +
          ": dated later than it and so counted as newer: " + future);
    }
    EXPECT_EQ(log.messages("warning"), warned);
  }
}

// A location that cannot be listed is left alone and named in the error;
// the other is still pruned. Both failing gives both, a line each.
TEST(Retention, AListingFailureLeavesTheOtherLocationPruned) {
  const struct {
    const char* name;
    bool localFails;
    bool s3Fails;
  } cases[] = {
      {"bucket", false, true},
      {"directory", true, false},
      {"both", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Stores stores;
    // A path in the temporary directory that is never created, so listing it fails.
    const std::string missing = stores.dir.join("missing");
    const std::string localFailure = "retention failed at local:" + missing +
                                     ": failed to list backups in " + missing +
                                     ": open " + missing +
                                     ": no such file or directory";
    const std::string s3Failure =
        "retention failed at s3://bucket/nightly: ListObjectsV2: connection "
        "refused";
    std::string expected;
    if (c.localFails) expected = localFailure;
    // Failures are joined one per line in location order, the directory first.
    if (c.s3Fails) expected += (expected.empty() ? "" : "\n") + s3Failure;
    // A separate location that points at the missing path when the directory should fail;
    // `stores.local` is not used in this test.
    LocalLocation local(c.localFails ? missing : stores.dir.path());
    if (c.s3Fails)
      stores.s3Client.listFailure = "ListObjectsV2: connection refused";

    // The dry run and the real run must report the same failures.
    for (bool apply : {false, true}) {
      RetentionResult result = applyRetention(
          Context::background(), {&local, &stores.s3}, kKeepTwo, apply);

      EXPECT_EQ(result.err.message(), expected) << apply;
      ASSERT_EQ(result.outcomes.size(), 2u);
      // Every location gets an outcome even when it fails, and a failed one holds empty lists.
      EXPECT_EQ(result.outcomes[0].err.ok(), !c.localFails);
      EXPECT_EQ(result.outcomes[1].err.ok(), !c.s3Fails);
      for (const PruneOutcome& outcome : result.outcomes) {
        if (outcome.err.ok()) continue;
        EXPECT_THAT(outcome.kept, IsEmpty());
        EXPECT_THAT(outcome.candidates, IsEmpty());
        EXPECT_THAT(outcome.deleted, IsEmpty());
      }
    }
    // kB1 is a local candidate, so after the real run it remains only when the directory could not
    // be listed; the same holds for nightly/kB2 in the bucket.
    EXPECT_EQ(testing::pathExists(stores.dir.join(kB1)), c.localFails);
    EXPECT_EQ(stores.s3Client.objects.contains("nightly/" + kB2), c.s3Fails);
  }
}

// A deletion that fails is warned about and the next candidate is still
// deleted; the location's outcome names the failure.
TEST_F(RetentionTest, AFailedDeletionStillTriesTheNext) {
  // A fourth backup under the prefix makes both kB2 and kB1 candidates there.
  s3Client_.objects.insert("nightly/" + kB1);
  // The fake refuses kB2, the first candidate tried, so the test shows that kB1 is still removed
  // after that failure.
  s3Client_.refusedKeys = {"nightly/" + kB2};
  testing::LogCapture log;
  RetentionResult result =
      applyRetention(Context::background(), locations(), kKeepTwo, true);

  const std::string failure =
      "delete nightly/" + kB2 + ": AccessDenied: Access Denied";
  EXPECT_EQ(result.err.message(),
            "retention failed at s3://bucket/nightly: " + failure);
  ASSERT_EQ(result.outcomes.size(), 2u);
  EXPECT_TRUE(result.outcomes[0].err.ok());
  EXPECT_EQ(namesOf(result.outcomes[0].deleted), (Names{kB2, kB1}));
  // The location's own error carries exactly the overall text, location name included.
  EXPECT_EQ(result.outcomes[1].err.message(), result.err.message());
  EXPECT_EQ(namesOf(result.outcomes[1].candidates), (Names{kB2, kB1}));
  EXPECT_EQ(namesOf(result.outcomes[1].deleted), Names{kB1});
  EXPECT_THAT(s3Client_.removeCalls,
              ElementsAre("nightly/" + kB2, "nightly/" + kB1));
  EXPECT_THAT(log.messages("warning"),
              ElementsAre("Failed to prune backup " + kB2 +
                          " from s3://bucket/nightly: " + failure));
}

// A stop ends the pruning before the next deletion, not in the middle of
// one and not after all of them.
TEST_F(RetentionTest, AStopEndsPruningBetweenDeletions) {
  s3Client_.objects.insert("nightly/" + kB1);
  ContextAndCancel run = withCancel(Context::background());
  // The fake cancels the run during its first removal. That removal completes, and the stop is
  // noticed before the next one.
  s3Client_.onRemove = [&] { run.cancel(); };
  std::vector<StorageLocation*> s3Only{&s3_};

  RetentionResult result = applyRetention(run.context, s3Only, kKeepTwo, true);

  EXPECT_EQ(result.err.message(),
            "retention failed at s3://bucket/nightly: context canceled");
  ASSERT_EQ(result.outcomes.size(), 1u);
  // kB2 counts as deleted; kB1 is never asked for.
  EXPECT_EQ(namesOf(result.outcomes[0].deleted), Names{kB2});
  EXPECT_THAT(s3Client_.removeCalls, ElementsAre("nightly/" + kB2));
}

// A file removed by someone else between the plan and its execution is
// gone as asked: counted as deleted, no failure.
TEST_F(RetentionTest, AFileGoneBeforeItsDeletionCountsAsDeleted) {
  std::vector<StorageLocation*> localOnly{&local_};
  // Planning alone deletes nothing; the candidates are fixed here, before kB1 is removed outside
  // the plan.
  RetentionPlan plan =
      planRetention(Context::background(), localOnly, kKeepTwo);
  ASSERT_TRUE(plan.err.ok()) << plan.err.message();
  ASSERT_EQ(::unlink(dir_.join(kB1).c_str()), 0);

  RetentionResult result =
      executeRetentionPlan(Context::background(), std::move(plan.entries));

  EXPECT_TRUE(result.err.ok()) << result.err.message();
  ASSERT_EQ(result.outcomes.size(), 1u);
  // kB1 is reported as deleted although something else removed it, and no error results.
  EXPECT_EQ(namesOf(result.outcomes[0].deleted), (Names{kB2, kB1}));
  EXPECT_FALSE(testing::pathExists(dir_.join(kB2)));
}

// With both rules off nothing is a candidate anywhere.
TEST_F(RetentionTest, BothRulesOffPruneNothing) {
  const Names before = testing::filesIn(dir_.path());
  // The default config, which this test expects to have both rules off.
  RetentionResult result = applyRetention(Context::background(), locations(),
                                          RetentionConfig{}, true);
  ASSERT_TRUE(result.err.ok()) << result.err.message();
  for (const PruneOutcome& outcome : result.outcomes) {
    EXPECT_THAT(outcome.candidates, IsEmpty());
  }
  // All four local backups are kept, newest first; the link, the directory and x.txt are not among
  // them.
  EXPECT_EQ(namesOf(result.outcomes[0].kept), (Names{kB4, kB3, kB2, kB1}));
  EXPECT_EQ(testing::filesIn(dir_.path()), before);
  EXPECT_THAT(s3Client_.removeCalls, IsEmpty());
}

}  // namespace retention_test
}  // namespace korvalen
