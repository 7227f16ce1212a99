/*
 * Tests `backup create` and `backup prune` by running them through runCommandLine as an operator
 * would, with a ScriptedRunner standing in for docker and kubectl. Each run builds CommandServices
 * from a map of variables, that runner and the standard backends, and points KORVALEN_BACKUP_DIR
 * at a temporary directory. The tests then check the exit status, the "Error: " text on err, the
 * calls the runner recorded and the files left on disk. The metadata test skips dispatch and calls
 * backupRequestFrom on flags parsed by a bare CLI::App. The prune tests share a fixture that seeds
 * the directory with four backups and three decoys.
 */
#include "cli/backup_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command_services.h"
#include "cli/run_command_line.h"
#include "support/log_capture.h"
#include "support/scripted_runner.h"
#include "support/test_files.h"
#include "support/test_ops.h"

namespace korvalen::cli {
namespace backup_commands_test {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Variables = std::map<std::string, std::string>;

// A request the backup cannot carry out is refused before the tool looks
// at the deployment: no docker or kubectl call at all, so nothing can have
// been paused, stopped or written.
TEST(BackupCreateCommand, ImpossibleRequestsAreRefusedBeforeAnythingRuns) {
  // One row per refusal: a trace label, the words after "backup create", extra variables, and the
  // text expected after "Error: ".
  const struct {
    const char* name;
    std::vector<std::string> args;
    Variables env;
    std::string error;
  } cases[] = {
      {"unknown metadata",
       {"--neo4j-metadata", "everything"},
       {},
       "invalid --neo4j-metadata: \"everything\" is not one of all, users, "
       "roles, none"},
      {"metadata in upper case",
       {"--neo4j-metadata=ALL"},
       {},
       "invalid --neo4j-metadata: \"ALL\" is not one of all, users, roles, "
       "none"},
      {"metadata from the variable",
       {},
       {{"KORVALEN_NEO4J_METADATA", "users,roles"}},
       "invalid --neo4j-metadata: \"users,roles\" is not one of all, users, "
       "roles, none"},
      {"plakar backend with redact without force",
       {"--redact", "--upload-s3"},
       {{"KORVALEN_BACKEND", "plakar"}},
       "--redact is a destructive operation that replaces all attribute "
       "values in the database with random UUIDs; use --force to confirm"},
      {"redact without force",
       {"--redact"},
       {},
       "--redact is a destructive operation that replaces all attribute "
       "values in the database with random UUIDs; use --force to confirm"},
      {"negative pause", {"--sleep-after=-1s"}, {}, "invalid --sleep-after"},
      {"upload without a bucket",
       {"--force", "--upload-s3", "--keep-local"},
       {},
       "S3 bucket is required when S3 upload/download is enabled (use "
       "--s3-bucket or KORVALEN_S3_BUCKET)"},
      {"upload from the variable without a bucket",
       {"--force"},
       {{"KORVALEN_UPLOAD_S3", "true"}},
       "S3 bucket is required when S3 upload/download is enabled (use "
       "--s3-bucket or KORVALEN_S3_BUCKET)"},
  };
  // Each case gets its own temporary directory and runner, so files or calls from one case cannot
  // show up in the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir backups;
    Variables env = c.env;
    // Set after copying the case's variables, so every case writes, if at all, into the directory
    // the last check lists.
    env["KORVALEN_BACKUP_DIR"] = backups.path();
    auto runner = std::make_shared<testing::ScriptedRunner>();
    CommandServices services{testing::environmentOf(env), runner,
                             standardBackends()};
    std::vector<const char*> argv = {"korvalen-collect", "backup", "create"};
    // The pointers from c_str stay valid because `cases` outlives the loop and `argv` is used only
    // inside this iteration.
    for (const std::string& arg : c.args) argv.push_back(arg.c_str());
    std::ostringstream out, err;

    // Status 1 is how runCommandLine reports a refused request.
    EXPECT_EQ(runCommandLine(static_cast<int>(argv.size()), argv.data(),
                             services, {out, err}),
              1);
    EXPECT_THAT(err.str(), HasSubstr("Error: " + c.error));
    // An empty call list shows the request was checked before any docker or kubectl probe.
    EXPECT_THAT(runner->callTexts(), ::testing::IsEmpty());
    EXPECT_THAT(testing::filesIn(backups.path()), ::testing::IsEmpty());
  }
}

// Each value neo4j-admin takes for the online backup's metadata reaches
// the request as itself; the default is "all".
TEST(BackupCreateCommand, MetadataValuesNeo4jAdminTakes) {
  // The last row gives both the flag and an unusable variable: the flag wins, and the variable is
  // never parsed, so "bogus" causes no error.
  const struct {
    std::vector<std::string> args;
    Variables env;
    Neo4jBackupMetadata metadata;
    const char* word;
  } cases[] = {
      {{}, {}, Neo4jBackupMetadata::All, "all"},
      {{"--neo4j-metadata", "all"}, {}, Neo4jBackupMetadata::All, "all"},
      {{"--neo4j-metadata", "users"}, {}, Neo4jBackupMetadata::Users, "users"},
      {{"--neo4j-metadata=roles"}, {}, Neo4jBackupMetadata::Roles, "roles"},
      {{},
       {{"KORVALEN_NEO4J_METADATA", "none"}},
       Neo4jBackupMetadata::None,
       "none"},
      {{"--neo4j-metadata", "roles"},
       {{"KORVALEN_NEO4J_METADATA", "bogus"}},
       Neo4jBackupMetadata::Roles,
       "roles"},
  };
  for (const auto& c : cases) {
    CLI::App create;
    BackupCreateFlags flags;
    // Only the metadata flag is registered on this bare App, so the test exercises that flag
    // without the rest of the create command line.
    flags.neo4jMetadata.addTo(create, "metadata");
    std::vector<const char*> argv = {"create"};
    for (const std::string& arg : c.args) argv.push_back(arg.c_str());
    create.parse(static_cast<int>(argv.size()), argv.data());

    Expected<BackupRequest> request =
        backupRequestFrom(flags, testing::environmentOf(c.env));
    // ASSERT ends the loop at the first rejected case, naming its word and the error.
    ASSERT_TRUE(request) << c.word << ": " << request.error().message();
    EXPECT_EQ(request->neo4jMetadata, c.metadata) << c.word;
    // Round trip: the enum read back through neo4jBackupMetadataName gives the same word
    // neo4j-admin takes.
    EXPECT_EQ(neo4jBackupMetadataName(request->neo4jMetadata), c.word);
  }
}

// Four backups whose names carry their timestamps; index 1 is an encrypted archive. With a
// retention count of 2, the tests expect indexes 0 and 1 to be the candidates and indexes 2 and 3
// to be kept.
const std::vector<std::string> kBackups = {
    "korvalen_backup_20250301_120000.tar.gz",
    "korvalen_backup_20250302_120000.tar.gz.enc",
    "korvalen_backup_20250303_120000.tar.gz",
    "korvalen_backup_20250304_120000.tar.gz",
};

// `backup prune` over a real directory, run as an operator runs it. The
// directory also holds a link and a directory named like backups, and a
// file of another name: none of them is ever a candidate.
class BackupPruneCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const std::string& name : kBackups) {
      // Each file's content is its own name, so the files are real, non-empty regular files.
      testing::writeTestFile(backups_.join(name), name);
    }
    testing::writeTestFile(backups_.join("notes.txt"), "notes");
    // A directory with a backup's name; it must not be counted or deleted.
    std::filesystem::create_directory(
        backups_.join("korvalen_backup_20250101_120000.tar.gz"));
    // A link to kBackups[3] with a backup's name; it must be ignored too, so "2 backup(s) kept"
    // counts only the four regular files.
    std::filesystem::create_symlink(
        backups_.join(kBackups[3]),
        backups_.join("korvalen_backup_20250102_120000.tar.gz"));
  }

  // `env` is taken by value, so the directory and log format added here never leak back into the
  // caller's map.
  int run(const std::vector<std::string>& args, Variables env = {}) {
    env["KORVALEN_BACKUP_DIR"] = backups_.path();
    env["KORVALEN_LOG_FORMAT"] = "json";  // as the log capture reads them
    CommandServices services{testing::environmentOf(env), runner_,
                             standardBackends()};
    std::vector<const char*> argv = {"korvalen-collect", "backup", "prune"};
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    return runCommandLine(static_cast<int>(argv.size()), argv.data(), services,
                          {out_, err_});
  }

  // The info line expected for each backup that really gets deleted.
  std::string pruned(const std::string& name) const {
    return "Pruned backup " + name + " from local:" + backups_.path();
  }

  testing::TempDir backups_;
  std::shared_ptr<testing::ScriptedRunner> runner_ =
      std::make_shared<testing::ScriptedRunner>();
  // Shared by every run() in one test, so text accumulates across runs unless a test clears it.
  std::ostringstream out_, err_;
};

TEST_F(BackupPruneCommand, ADryRunDeletesNothingAndNamesEachCandidate) {
  const std::vector<std::string> before = testing::filesIn(backups_.path());
  testing::LogCapture log;

  // Count 2 over four backups leaves 2 candidates; the dry run must still exit 0.
  EXPECT_EQ(run({"--retention-count", "2", "--dry-run"}), 0) << err_.str();

  const std::string at = " from local:" + backups_.path();
  // ElementsAre pins both the content and the order: index 1 is named before index 0, and the
  // summary comes last.
  EXPECT_THAT(
      log.messages("info"),
      ElementsAre(
          "Applying retention policy (days: 0, count: 2) to 1 location(s)",
          "Would prune backup " + kBackups[1] + at + " (dry run)",
          "Would prune backup " + kBackups[0] + at + " (dry run)",
          "Retention at local:" + backups_.path() +
              ": 2 backup(s) kept, 2 candidate(s) to prune"));
  EXPECT_EQ(testing::filesIn(backups_.path()), before);
  // Pruning a local directory needs no deployment, so the runner is never called.
  EXPECT_THAT(runner_->callTexts(), IsEmpty()) << "no deployment involved";
}

TEST_F(BackupPruneCommand, DeletesExactlyTheCandidates) {
  testing::LogCapture log;

  // The same rule given only through variables; KORVALEN_DRY_RUN=false must not read as a dry run.
  EXPECT_EQ(run({}, {{"KORVALEN_RETENTION_COUNT", "2"},
                     {"KORVALEN_DRY_RUN", "false"}}),
            0)
      << err_.str();

  EXPECT_THAT(
      log.messages("info"),
      ::testing::IsSupersetOf({pruned(kBackups[1]), pruned(kBackups[0])}));
  // What is left: the directory, the link, the two kept backups and notes.txt.
  EXPECT_EQ(testing::filesIn(backups_.path()),
            (std::vector<std::string>{"korvalen_backup_20250101_120000.tar.gz",
                                      "korvalen_backup_20250102_120000.tar.gz",
                                      kBackups[2], kBackups[3], "notes.txt"}));
}

// Nothing to do is most likely a forgotten flag: said, and a failure. A
// bucket whose settings make no client is refused before anything is
// deleted locally.
TEST_F(BackupPruneCommand, RefusalsDeleteNothing) {
  // Each row pairs arguments with the error expected after "Error: ". The second row gives
  // non-positive values for both rules, which counts as no rule. The third row gives an endpoint
  // the S3 client refuses.
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{},
       "no retention rule set: give --retention-days or --retention-count a "
       "value above 0"},
      {{"--retention-days", "0", "--retention-count", "-1"},
       "no retention rule set: give --retention-days or --retention-count a "
       "value above 0"},
      {{"--retention-count", "1", "--s3-bucket", "backups", "--s3-endpoint",
        "localhost:9000"},
       "failed to create S3 client for retention: invalid S3 endpoint"},
  };
  // Taken once; every case must leave the directory exactly as it was.
  const std::vector<std::string> before = testing::filesIn(backups_.path());
  for (const auto& c : cases) {
    // err_ is shared across runs, so it is cleared to make HasSubstr see only this case's output.
    err_.str("");
    EXPECT_EQ(run(c.args), 1);
    EXPECT_THAT(err_.str(), HasSubstr("Error: " + c.error));
    EXPECT_EQ(testing::filesIn(backups_.path()), before);
  }
}

// A location that fails makes the command fail, after what could be done
// was done.
TEST_F(BackupPruneCommand, AFailedLocationFailsTheCommand) {
  EXPECT_EQ(
      run({"--retention-count", "1", "--backup-dir", backups_.join("missing")}),
      1);
  // The failing location is named in the error, before the listing error itself.
  EXPECT_THAT(err_.str(), HasSubstr("Error: retention failed at local:" +
                                    backups_.join("missing") +
                                    ": failed to list backups in"));
}

}  // namespace backup_commands_test
}  // namespace korvalen::cli
