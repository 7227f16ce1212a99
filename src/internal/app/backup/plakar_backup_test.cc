/*
 * Tests createPlakarBackup against scripted command replies and a fake repository whose shared
 * state records the committed snapshots and whether the repository was closed. The fixture scripts
 * an Enterprise deployment in compose project "kv" whose commands all work, and a test may
 * override a reply before calling run. run forces the request and injects an engine whose open
 * hands back a FakeRepository over state_, so snapshots land in state_ rather than in any store.
 * Each test then checks state_, the recorded command calls and the captured log lines; the last
 * test calls buildSnapshotTags directly.
 */
#include "backup/plakar_backup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/fake_repository.h"
#include "support/log_capture.h"
#include "support/scripted_ops.h"
#include "support/test_files.h"

namespace korvalen {
namespace plakar_backup_test {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::Not;
using testing::Reply;

// The prefix of every plain command run in the "database" service; inDatabase appends a command to
// it.
const std::vector<std::string> kDatabaseExec{
    "docker", "compose", "-p", "kv", "exec", "-T", "database"};
// A command with secret variables reads them on its standard input.
const std::vector<std::string> kDatabaseSecretExec{
    "docker", "compose", "-p",       "kv", "exec",
    "-i",     "-T",      "database", "sh", "-c"};
// The same secret-carrying prefix as above but aimed at the "task-manager-db" service, where
// pg_dump runs.
const std::vector<std::string> kPostgresSecretExec{
    "docker", "compose",         "-p", "kv", "exec", "-i",
    "-T",     "task-manager-db", "sh", "-c"};

// Builds the full argv that ran() compares against, e.g. {"rm","-rf","/tmp/korvalenops"} becomes
// the seven words of kDatabaseExec followed by those three.
std::vector<std::string> inDatabase(const std::vector<std::string>& command) {
  std::vector<std::string> argv = kDatabaseExec;
  argv.insert(argv.end(), command.begin(), command.end());
  return argv;
}

// An Enterprise deployment whose commands all work, with a fake repository.
class PlakarBackupTest : public ::testing::Test {
 protected:
  // Points the configuration at the plakar backend, with the cache and backup directories inside
  // the test's temporary directory so nothing outside it is written locally.
  void SetUp() override {
    Configuration& config = s_.ops->config();
    config.backend.name = "plakar";
    config.plakar.repoPath = "/srv/plakar";
    config.plakar.cacheDir = dir_.join("cache");
    config.backupDir = dir_.join("backups");
    config.neo4jDatabase = "neo4j";
    config.postgresUsername = "prefect";
    config.postgresDatabase = "prefect";
    config.postgresPassword = "pg-secret";
    testing::scriptDockerProject(*s_.runner, "kv");
    s_.runner->onPrefix({"docker", "compose", "-p", "kv", "exec"}, Reply{""});
    // The backup marker's claim (and any other shell line in the database).
    s_.runner->onPrefix(inDatabase({"sh", "-c"}),
                        Reply{"korvalen-marker-claimed"});
    // Any secret-carrying command in the database answers with this edition output, which makes
    // the deployment read as Enterprise in the tags and metadata.
    s_.runner->onPrefix(kDatabaseSecretExec,
                        Reply{"edition\n\"enterprise\"\n"});
    // The version printed here is what the "korvalen.version=2.3.0" tag must carry.
    s_.runner->on(composeExec("korvalen-server",
                              {"python", "-c",
                               "import korvalen; print(korvalen.__version__)"}),
                  Reply{"2.3.0"});
    // These bytes are what the neo4j snapshot must hold as /neo4j-backup.tar.
    s_.runner->on(inDatabase({"tar", "cf", "-", "-C", "/tmp", "korvalenops"}),
                  Reply{"neo4j tar stream"});
    // Every dump answers with this fake content, checked later as /prefect.dump.
    s_.runner->onPrefix(kPostgresSecretExec, Reply{"PGDMP custom dump"});
  }

  static std::vector<std::string> composeExec(
      const std::string& service, const std::vector<std::string>& command) {
    return testing::composeExec("kv", service, command);
  }

  // Every run sets force whatever request is passed in, and uses a background context that never
  // ends.
  Error run(BackupRequest request) {
    request.force = true;
    return createPlakarBackup(*s_.ops, Context::background(), request,
                              BackupTimings{.communityPause = {}}, engine());
  }

  // open hands out a new FakeRepository over the current state_ at each call, so a test that
  // replaces state_, as the first test does on each pass, sees only that pass's snapshots; create
  // is left empty, as open never fails here.
  SnapshotEngine engine() {
    return SnapshotEngine{
        .open = [this](const Context&, const snapshot::EngineContext&,
                       const snapshot::StoreConfig&)
            -> Expected<std::unique_ptr<snapshot::Repository>> {
          return std::unique_ptr<snapshot::Repository>(
              std::make_unique<testing::FakeRepository>(state_));
        },
        .create = {}};
  }

  // at() throws when fewer snapshots were committed, failing the test instead of reading past the
  // end.
  const testing::FakeSnapshot& committed(std::size_t index) const {
    return state_->committed.at(index);
  }

  // An exact argv comparison over every recorded call; a command with extra or reordered words
  // does not count.
  bool ran(const std::vector<std::string>& argv) const {
    for (const testing::Call& call : s_.runner->calls()) {
      if (call.argv == argv) return true;
    }
    return false;
  }

  testing::TempDir dir_;
  testing::ScriptedOps s_ = testing::makeScriptedOps();
  std::shared_ptr<testing::FakeRepositoryState> state_ =
      std::make_shared<testing::FakeRepositoryState>();
};

// Runs the whole backup twice, with and without the task manager, resetting state_ each pass so
// counts and positions start from zero.
TEST_F(PlakarBackupTest, OneSnapshotPerComponentWithItsContentAndTags) {
  for (bool skipTaskManager : {false, true}) {
    SCOPED_TRACE(skipTaskManager ? "without the task manager" : "all");
    state_ = std::make_shared<testing::FakeRepositoryState>();
    testing::LogCapture log;
    BackupRequest request;
    request.skipTaskManager = skipTaskManager;

    const Error err = run(request);
    ASSERT_TRUE(err.ok()) << err.message();

    const std::vector<std::string> components =
        skipTaskManager
            ? std::vector<std::string>{"neo4j", "metadata"}
            : std::vector<std::string>{"neo4j", "postgres", "metadata"};
    ASSERT_EQ(state_->committed.size(), components.size());
    EXPECT_TRUE(state_->closed);
    const std::string joined =
        skipTaskManager ? "neo4j,metadata" : "neo4j,postgres,metadata";
    for (std::size_t i = 0; i < components.size(); ++i) {
      const testing::FakeSnapshot& snapshot = committed(i);
      // The id is read back from the first tag by cutting its prefix, e.g.
      // "korvalen.backup-id=20250301_140512" yields "20250301_140512", which must then start the
      // snapshot's name.
      const std::string backupID = snapshot.header.tags.at(0).substr(
          std::string("korvalen.backup-id=").size());
      EXPECT_THAT(backupID, MatchesRegex("[0-9]{8}_[0-9]{6}"));
      EXPECT_EQ(snapshot.header.name, backupID + "_" + components[i]);
      EXPECT_THAT(snapshot.header.tags,
                  ElementsAre("korvalen.backup-id=" + backupID,
                              "korvalen.component=" + components[i],
                              "korvalen.backup-status=complete",
                              "korvalen.version=2.3.0",
                              HasSubstr("korvalen.backup-tool-version="),
                              "korvalen.neo4j-edition=enterprise",
                              "korvalen.components=" + joined));
      EXPECT_EQ(snapshot.importerType, "korvalen");
      // Each snapshot also holds the root directory "/" with mode directory 0755.
      EXPECT_EQ(snapshot.infos.at("/").mode, S_IFDIR | 0755u);
    }
    EXPECT_EQ(committed(0).contents.at("/neo4j-backup.tar"),
              "neo4j tar stream");
    // Size 0 because the tar is streamed and its length is not known ahead, unlike the metadata
    // file below.
    EXPECT_EQ(committed(0).infos.at("/neo4j-backup.tar").size, 0);
    EXPECT_EQ(committed(0).infos.at("/neo4j-backup.tar").mode, S_IFREG | 0644u);
    if (!skipTaskManager) {
      EXPECT_EQ(committed(1).contents.at("/prefect.dump"), "PGDMP custom dump");
    }

    // The metadata snapshot is the last committed in both passes, so back() finds it.
    const testing::FakeSnapshot& last = state_->committed.back();
    const std::string text = last.contents.at("/backup_information.json");
    // Here the size is the JSON text's exact length, as that file is built in memory before it is
    // stored.
    EXPECT_EQ(last.infos.at("/backup_information.json").size,
              static_cast<std::int64_t>(text.size()));
    const nlohmann::json metadata = nlohmann::json::parse(text);
    EXPECT_EQ(metadata["components"], nlohmann::json(components));
    // Snapshot backups leave the checksum and encryption fields out of their metadata.
    EXPECT_FALSE(metadata.contains("checksums"));
    EXPECT_FALSE(metadata.contains("encrypted"));
    EXPECT_EQ(metadata["neo4j_edition"], "enterprise");
    EXPECT_THAT(metadata["backup_id"].get<std::string>(),
                MatchesRegex("korvalen_backup_[0-9]{8}_[0-9]{6}"));
    // The four-space indent before this key shows the JSON is written pretty-printed with that
    // indent.
    EXPECT_THAT(text, HasSubstr("\n    \"metadata_version\""));

    std::vector<std::string> ids;
    // Collects the snapshot ids logged per component; one such line is expected per commit.
    for (const nlohmann::json& line : log.lines()) {
      if (line["msg"] == "Component snapshot created") {
        ids.push_back(line["snapshot_id"]);
      }
    }
    ASSERT_EQ(ids.size(), components.size());
    for (const std::string& id : ids) {
      EXPECT_THAT(id, MatchesRegex("[0-9a-f]{16}"));
    }
    // The logged id is the first 16 hex characters of the digest of the committed snapshot's
    // header id.
    EXPECT_EQ(ids[0],
              snapshot::hexDigest(committed(0).header.id).substr(0, 16));
    // A full success logs no warning, in particular no incomplete-group report.
    EXPECT_THAT(log.messages("warning"), IsEmpty());
  }
}

// The Enterprise stream is an uncompressed online backup sent as tar; the
// database dump is uncompressed custom format, its password on standard
// input only.
TEST_F(PlakarBackupTest, TheStreamsCommandsAndThePasswordOnStandardInput) {
  ASSERT_TRUE(run(BackupRequest{}).ok());
  // The online-backup directory is emptied and recreated before neo4j-admin writes into it, then
  // removed after the tar stream.
  EXPECT_TRUE(ran(inDatabase(
      {"sh", "-c", "rm -rf /tmp/korvalenops && mkdir -p /tmp/korvalenops"})));
  EXPECT_TRUE(
      ran(inDatabase({"neo4j-admin", "database", "backup", "--expand-commands",
                      "--include-metadata=all", "--compress=false",
                      "--to-path=/tmp/korvalenops", "neo4j"})));
  EXPECT_TRUE(ran(inDatabase({"rm", "-rf", "/tmp/korvalenops"})));
  // Every recorded call is scanned: none may show the password in its text, and the one pg_dump
  // call must use runCommandPipeContext with the password plus a newline as its standard input.
  bool dumped = false;
  for (const testing::Call& call : s_.runner->calls()) {
    EXPECT_THAT(call.text(), Not(HasSubstr("pg-secret")));
    if (call.text().find("pg_dump") == std::string::npos) continue;
    dumped = true;
    EXPECT_EQ(call.method, "runCommandPipeContext");
    EXPECT_THAT(
        call.text(),
        HasSubstr("pg_dump -Fc -Z0 -h localhost -U prefect -d prefect"));
    ASSERT_TRUE(call.input.has_value());
    EXPECT_EQ(*call.input, "pg-secret\n");
  }
  EXPECT_TRUE(dumped);
}

// The neo4j snapshot stays when the next one fails; the group is reported
// incomplete once, naming what it holds.
TEST_F(PlakarBackupTest, AFailureAfterTheFirstSnapshotReportsTheGroup) {
  // The dump now writes some bytes and an error, then fails, so the run stops at the second
  // component after neo4j was committed.
  s_.runner->onPrefix(kPostgresSecretExec,
                      Reply{"PGDMP part", "pg_dump: connection lost",
                            makeError("exit status 1")});
  testing::LogCapture log;

  Error err = run(BackupRequest{});

  EXPECT_THAT(err.message(),
              HasSubstr("streaming backup failed for postgres: "));
  EXPECT_THAT(err.message(), HasSubstr("exit status 1"));
  ASSERT_EQ(state_->committed.size(), 1u);
  EXPECT_THAT(state_->committed[0].header.name, HasSubstr("_neo4j"));
  // The first 15 characters of a name are the backup id, e.g. "20250301_140512_neo4j" gives 8
  // digits, an underscore and 6 digits.
  const std::string backupID = state_->committed[0].header.name.substr(0, 15);
  // 1/3 because all three components were planned and only neo4j was committed before the failure.
  EXPECT_THAT(log.messages("warning"),
              ElementsAre("Backup group " + backupID +
                          " is incomplete (1/3 components created: neo4j)"));
  // The repository is closed also when the run failed.
  EXPECT_TRUE(state_->closed);
}

TEST_F(PlakarBackupTest, AFailureOfTheFirstComponentReportsNoGroup) {
  // Failing neo4j-admin makes the first component fail before any commit; the error carries the
  // command's output after "Output:".
  s_.runner->on(
      inDatabase({"neo4j-admin", "database", "backup", "--expand-commands",
                  "--include-metadata=all", "--compress=false",
                  "--to-path=/tmp/korvalenops", "neo4j"}),
      Reply{"disk full", "", makeError("exit status 1")});
  testing::LogCapture log;

  Error err = run(BackupRequest{});

  EXPECT_EQ(err.message(),
            "streaming backup failed for neo4j: failed to backup neo4j: exit "
            "status 1\nOutput: disk full");
  EXPECT_THAT(state_->committed, IsEmpty());
  EXPECT_THAT(log.messages("warning"), IsEmpty());
  // The online-backup directory goes also when the backup failed.
  EXPECT_TRUE(ran(inDatabase({"rm", "-rf", "/tmp/korvalenops"})));
  // No tar stream is read once the backup command failed.
  EXPECT_FALSE(
      ran(inDatabase({"tar", "cf", "-", "-C", "/tmp", "korvalenops"})));
}

// Tags built directly, in order, without the redacted tag until metadata.redacted is set, after
// which that tag comes last.
TEST(SnapshotTags, RedactedOnlyWhenSo) {
  BackupMetadata metadata;
  metadata.korvalenVersion = "2.3.0";
  metadata.toolVersion = "v1.2.3";
  metadata.neo4jEdition = "community";
  metadata.components = {"neo4j", "metadata"};
  EXPECT_THAT(
      buildSnapshotTags(metadata, "neo4j", "20250301_140512", "complete"),
      ElementsAre("korvalen.backup-id=20250301_140512",
                  "korvalen.component=neo4j", "korvalen.backup-status=complete",
                  "korvalen.version=2.3.0",
                  "korvalen.backup-tool-version=v1.2.3",
                  "korvalen.neo4j-edition=community",
                  "korvalen.components=neo4j,metadata"));
  metadata.redacted = true;
  EXPECT_EQ(buildSnapshotTags(metadata, "neo4j", "x", "complete").back(),
            "korvalen.redacted=true");
}

}  // namespace plakar_backup_test
}  // namespace korvalen
