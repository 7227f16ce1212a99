// Snapshot backups as an operator makes them, against simulated
// deployments: each component streams from its container (the real stop
// watchdog and neo4j-admin stand-in, a real pg_dump of the real PostgreSQL
// server) into a snapshot repository in a local directory, and is read
// back with the snapshot commands.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/text_trim.h"
#include "support/run_process.h"
#include "support/s3_peer.h"
#include "support/sim_deployment.h"
#include "support/test_archive.h"
#include "support/test_files.h"

namespace korvalen {
namespace snapshot_backup_sim_test {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;

// Runs the korvalen binary against simulated Compose and Kubernetes deployments and checks what a
// snapshot backup leaves behind: the order of compose stop and start calls, the state of the Neo4j
// process, and the snapshots that list, restore and check read back from the repository.
// SnapshotSimBase gives every test fresh backup, temp, home, repository and restore directories
// and runs each command with an environment that points at them. Each fixture subclass brings up
// one deployment that all tests of its suite share. Tests inject faults through simctl before a
// backup. The Compose TearDown clears those faults and waits until the deployment runs again, so
// the next test starts from a running, unfrozen deployment.
const std::vector<std::string> kStopOrder = {
    "korvalen-server", "task-worker",
    "task-manager",    "task-manager-background-svc",
    "cache",           "message-queue"};
// This is not kStopOrder reversed: cache and message-queue start first, and task-worker starts
// after korvalen-server, while stopping begins with korvalen-server.
const std::vector<std::string> kStartOrder = {
    "cache",           "message-queue",
    "task-manager",    "task-manager-background-svc",
    "korvalen-server", "task-worker"};

// The services of this project's `compose <verb> SERVICE` calls, in order.
std::vector<std::string> composeVerbs(
    const std::vector<nlohmann::json>& invocations, const std::string& verb,
    const std::string& project) {
  // The order is kept as logged, so a test can compare it element by element with kStopOrder or
  // kStartOrder.
  std::vector<std::string> services;
  for (const nlohmann::json& call : invocations) {
    // Log entries that are not objects, or that have no argv, are skipped rather than treated as
    // errors.
    if (!call.is_object() || !call.contains("argv")) continue;
    // Converting argv into a vector of strings throws if it is not an array of strings.
    std::vector<std::string> argv = call.at("argv");
    // Only five-element argv are counted, and argv[1] is not checked; for example
    // ["compose","-p","snapsim","stop","cache"] with verb "stop" and project "snapsim" adds
    // "cache".
    if (argv.size() == 5 && argv[0] == "compose" && argv[2] == project &&
        argv[3] == verb) {
      services.push_back(argv[4]);
    }
  }
  return services;
}

// Gives the state letter of a process from /proc/<pid>/stat, or '-' when the file cannot be read
// or is too short, for example when the process is gone; tests compare the letter against 'T', the
// stopped state.
char processState(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)),
                   std::istreambuf_iterator<char>());
  // The command name sits in parentheses and may itself contain ')' or spaces, so the last ')' is
  // searched for; the state letter is two characters after it, past one space.
  const std::size_t paren = text.rfind(')');
  return paren == std::string::npos || paren + 2 >= text.size()
             ? '-'
             : text[paren + 2];
}

// Decompresses a file with gzip -dc and returns its standard output; a nonzero exit records a test
// failure but whatever output there was is still returned.
std::string gunzip(const std::string& path) {
  testing::ProcessResult out =
      testing::runProcess({"gzip", {"-dc", path}, {}, ""});
  EXPECT_EQ(out.exitStatus, 0) << out.err;
  return out.out;
}

// `pg_restore --list` of a dump without its comment lines, which carry the
// time the dump was taken: what two dumps of the same data share.
std::string restoreList(const std::string& dump) {
  testing::ProcessResult listed =
      testing::runProcess({"pg_restore", {"--list", dump}, {}, ""});
  EXPECT_EQ(listed.exitStatus, 0) << listed.err;
  std::string kept;
  std::istringstream lines(listed.out);
  for (std::string line; std::getline(lines, line);) {
    // Every line starting with ';' goes, so two lists of the same data compare equal line for
    // line.
    if (!line.starts_with(";")) kept += line + "\n";
  }
  return kept;
}

// One line of `snapshot list --log-format json`; tags holds "key=value" strings, which tagValue
// reads.
struct Snapshot {
  std::string id;
  std::string name;
  std::vector<std::string> tags;
};

class SnapshotSimBase : public testing::SimDeploymentTest {
 protected:
  // Skipped tests leave the deployment alone. consumeError drops any failure from clearing faults,
  // because a test may have added none.
  void TearDown() override {
    if (IsSkipped()) return;
    consumeError(sim().simctl({"fault", sim().project(), "clear"}));
    expectEverythingRunsAgain();
  }

  // The simulation's environment with the backup directory, TMPDIR and HOME moved into this test's
  // own temporary directories, plus the test settings for the Community pause and the task poll
  // interval.
  std::map<std::string, std::string> environment() {
    std::map<std::string, std::string> env = sim().environment();
    env["KORVALEN_BACKUP_DIR"] = backups_.path();
    env["KORVALEN_TEST_BACKUP_COMMUNITY_PAUSE"] = "0s";
    env["KORVALEN_TEST_BACKUP_TASK_POLL"] = "300ms";
    env["TMPDIR"] = tmp_.path();
    env["HOME"] = home_.path();
    return env;
  }

  // Every command gets `--repo repo()` appended, so one test always works on one repository;
  // entries in changed add to or override the environment for this call only.
  testing::ProcessResult run(
      std::vector<std::string> args,
      const std::map<std::string, std::string>& changed = {}) {
    args.insert(args.end(), {"--repo", repo()});
    std::map<std::string, std::string> env = environment();
    for (const auto& [name, value] : changed) env[name] = value;
    return testing::runProcess({KORVALEN_TEST_BINARY, args, env, ""});
  }

  std::string repo() const {
    return repoOverride_.empty() ? repo_.join("repository") : repoOverride_;
  }

  testing::ProcessResult backup() {
    return run({"backup", "create", "--backend", "plakar"});
  }

  // Without backupId every snapshot in the repository is listed; with it the command gets
  // --backup-id, which narrows the list to one backup.
  std::vector<Snapshot> listed(const std::string& backupId = "") {
    std::vector<std::string> args{"snapshot", "list", "--log-format", "json"};
    if (!backupId.empty()) args.insert(args.end(), {"--backup-id", backupId});
    testing::ProcessResult list = run(args);
    EXPECT_EQ(list.exitStatus, 0) << list.err;
    std::vector<Snapshot> snapshots;
    std::istringstream lines(list.out);
    // Each output line is parsed as one JSON object, so empty output gives an empty vector and a
    // line that is not JSON throws. Tests rely on the order the command prints: neo4j, postgres,
    // metadata.
    for (std::string line; std::getline(lines, line);) {
      const nlohmann::json object = nlohmann::json::parse(line);
      snapshots.push_back(
          Snapshot{object.at("id"), object.at("name"), object.at("tags")});
    }
    return snapshots;
  }

  // The snapshot's one file, restored into a new directory.
  std::string restored(const Snapshot& snapshot, const std::string& file) {
    // The directory name uses the first 16 characters of the id, so restores of different
    // snapshots do not collide, while the command gets only a 12-character prefix, so it has to
    // resolve a shortened id.
    const std::string dir = restores_.join(snapshot.id.substr(0, 16));
    testing::ProcessResult restore =
        run({"snapshot", "restore", "--snapshot", snapshot.id.substr(0, 12),
             "--to", dir});
    EXPECT_EQ(restore.exitStatus, 0) << restore.err;
    return dir + "/" + file;
  }

  void expectCheckPasses() {
    testing::ProcessResult check = run({"snapshot", "check"});
    EXPECT_EQ(check.exitStatus, 0) << check.err;
  }

  // simctl status prints a JSON array of projects; the first entry's containers are taken, and
  // parse throws if the output is not JSON.
  nlohmann::json containers() const {
    CommandOutput status = sim().simctl({"status", sim().project(), "--json"});
    EXPECT_TRUE(status.error.ok()) << status.output;
    return nlohmann::json::parse(status.output).at(0).at("containers");
  }

  int neo4jPid() const {
    for (const nlohmann::json& c : containers()) {
      // A database container whose pid is not a number gives no match, so callers see -1, just as
      // when no database service is listed.
      if (c.at("service") == "database" && c.at("pid").is_number()) {
        return c.at("pid").get<int>();
      }
    }
    return -1;
  }

  std::string containerPath(const std::string& service,
                            const std::string& path) const {
    // simctl maps a path inside a service's container to a host path, so the test can read
    // container files directly; surrounding whitespace is trimmed off.
    CommandOutput host = sim().simctl({"path", sim().project(), service, path});
    EXPECT_TRUE(host.error.ok()) << host.output;
    return trimSpace(host.output);
  }

  void fault(const std::vector<std::string>& args) {
    std::vector<std::string> full{"fault", sim().project()};
    full.insert(full.end(), args.begin(), args.end());
    CommandOutput added = sim().simctl(full);
    // A fatal assertion in a helper that returns void ends only this helper, and the calling test
    // carries on.
    ASSERT_TRUE(added.error.ok()) << added.error.message() << added.output;
  }

  // Every container runs again and Neo4j (resumed, it finished its exit
  // and came back) has written its pid file, ready for the next backup.
  void expectEverythingRunsAgain() {
    // Up to 300 rounds 200 ms apart, about a minute plus the time the status calls take. Every
    // round rereads the status and the pid file; a missing pid file leaves written empty, which
    // never matches.
    for (int attempt = 0; attempt < 300; ++attempt) {
      bool allRunning = true;
      for (const nlohmann::json& c : containers()) {
        allRunning = allRunning && c.at("status") == "running";
      }
      const int pid = neo4jPid();
      std::ifstream file(
          containerPath("database", "/var/lib/neo4j/run/neo4j.pid"));
      std::string written;
      file >> written;
      // All four must hold at once: every container running, a database pid, the pid file naming
      // that same pid, and that process not in the stopped state 'T'.
      if (allRunning && pid > 0 && written == std::to_string(pid) &&
          processState(pid) != 'T') {
        return;
      }
      std::this_thread::sleep_for(200ms);
    }
    ADD_FAILURE() << "the deployment did not come back";
  }

  void expectNoSecretIn(const testing::ProcessResult& result) {
    // Each secret value must appear neither in the binary's stderr nor in the invocation log,
    // which records the argument vectors of simulated calls; only the secret's name is streamed
    // into the failure message.
    for (const auto& [name, value] : sim().secrets()) {
      EXPECT_THAT(result.err, Not(HasSubstr(value))) << name;
      EXPECT_THAT(sim().invocationLog(), Not(HasSubstr(value)))
          << name << " reached an argument vector";
    }
  }

  // A pg_dump of the task-manager database taken directly, as a reference.
  std::string directPostgresDump() {
    const std::string path = tmp_.join("direct.dump");
    // The password from this process's environment, not the arguments.
    std::map<std::string, std::string> env = sim().environment();
    env["PGPASSWORD"] = sim().secrets().at("postgres-password");
    // Uses the simulation's docker from KORVALEN_SIM_BIN. "-e PGPASSWORD" passes the variable by
    // name only, -Fc gives pg_dump's custom format and -Z0 leaves it uncompressed.
    testing::ProcessResult dump = testing::runProcess(
        {sim().environment().at("KORVALEN_SIM_BIN") + "/docker",
         {"compose", "-p", sim().project(), "exec", "-T", "-e", "PGPASSWORD",
          "task-manager-db", "pg_dump", "-Fc", "-Z0", "-h", "localhost", "-U",
          "prefect", "-d", "prefect"},
         env,
         ""});
    EXPECT_EQ(dump.exitStatus, 0) << dump.err;
    testing::writeTestFile(path, dump.out);
    return path;
  }

  // For key "korvalen.components" and tag "korvalen.components=neo4j,metadata" it returns
  // "neo4j,metadata"; the first matching tag wins, and a missing key gives "".
  static std::string tagValue(const Snapshot& snapshot,
                              const std::string& key) {
    for (const std::string& tag : snapshot.tags) {
      if (tag.starts_with(key + "=")) return tag.substr(key.size() + 1);
    }
    return "";
  }

  // gtest builds a new fixture for each test, so these directories are fresh every time.
  testing::TempDir backups_;
  testing::TempDir tmp_;
  testing::TempDir home_;
  testing::TempDir repo_;
  testing::TempDir restores_;
  // Another location than the directory, for a test of its own.
  std::string repoOverride_;
};

class SnapshotSim : public SnapshotSimBase {
 protected:
  static void SetUpTestSuite() {
    // The "snapsim" Compose project comes up once per suite with the full profile and
    // message-queue stubbed. Every test shares it, which is why TearDown waits for it to run
    // again.
    bringUp("snapsim", {"--profile", "full", "--stub", "message-queue"});
  }
};

// The whole group from a Community deployment: Neo4j frozen only while its
// dump streams, the services stopped and started in order, and every
// snapshot read back as what the deployment holds.
TEST_F(SnapshotSim, CommunityGroupRestoresAsTheDeploymentHoldsIt) {
  const int neo4j = neo4jPid();
  ASSERT_GT(neo4j, 0);
  // Clearing the log leaves only the calls of this backup for the order and cp checks below.
  sim().clearInvocations();

  testing::ProcessResult result = backup();

  ASSERT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_THAT(result.err,
              HasSubstr("Creating new Plakar repository: " + repo()));
  EXPECT_THAT(result.err,
              HasSubstr("Plakar streaming backup completed successfully"));
  EXPECT_THAT(result.err, HasSubstr("Waiting for Neo4j process to stop..."));
  const std::vector<nlohmann::json> calls = sim().invocations();
  EXPECT_THAT(composeVerbs(calls, "stop", sim().project()),
              ElementsAreArray(kStopOrder));
  EXPECT_THAT(composeVerbs(calls, "start", sim().project()),
              ElementsAreArray(kStartOrder));
  // Nothing is copied out of a container (only the watchdog in): the
  // data only streams.
  for (const nlohmann::json& call : calls) {
    const std::vector<std::string> argv = call.at("argv");
    if (argv.size() < 6 || argv[3] != "cp") continue;
    const std::string& source = argv[argv.size() - 2];
    EXPECT_FALSE(source.starts_with("database:") ||
                 source.starts_with("task-manager-db:"))
        << call.at("argv").dump();
  }
  expectNoSecretIn(result);
  // neo4j was read before the backup, so this checks that the same process is not left stopped.
  EXPECT_NE(processState(neo4j), 'T') << "Neo4j left frozen";

  const std::vector<Snapshot> snapshots = listed();
  ASSERT_THAT(snapshots, SizeIs(3));
  // The backup id is read from the first snapshot's tag, and every name is that id plus a
  // component suffix.
  const std::string backupId = tagValue(snapshots[0], "korvalen.backup-id");
  EXPECT_EQ(snapshots[0].name, backupId + "_neo4j");
  EXPECT_EQ(snapshots[1].name, backupId + "_postgres");
  EXPECT_EQ(snapshots[2].name, backupId + "_metadata");
  // The group-wide tags are read from the postgres snapshot, so it has to carry them too.
  EXPECT_EQ(tagValue(snapshots[1], "korvalen.components"),
            "neo4j,postgres,metadata");
  EXPECT_EQ(tagValue(snapshots[1], "korvalen.neo4j-edition"), "community");

  // The Neo4j dump holds the store as the container has it.
  const nlohmann::json dump =
      nlohmann::json::parse(gunzip(restored(snapshots[0], "neo4j.dump")));
  EXPECT_EQ(dump.at("format"), "neo4j-sim-dump/1");
  std::ifstream graph(
      containerPath("database", "/data/databases/neo4j/graph.json"));
  // The dump's store has to equal the graph.json in the container's data directory as it is now.
  EXPECT_EQ(dump.at("store"), nlohmann::json::parse(graph));

  // The database dump is one pg_restore reads, with what a direct dump has.
  const std::string prefect = restored(snapshots[1], "prefect.dump");
  EXPECT_THAT(restoreList(prefect), HasSubstr("flow_run"));
  // A dump taken through the backup and a direct pg_dump have to list the same entries once the
  // dated comment lines are removed.
  EXPECT_EQ(restoreList(prefect), restoreList(directPostgresDump()));

  const nlohmann::json metadata = nlohmann::json::parse(
      testing::readTestFile(restored(snapshots[2], "backup_information.json")));
  EXPECT_EQ(metadata.at("backup_id"), "korvalen_backup_" + backupId);
  EXPECT_EQ(metadata.at("components"),
            nlohmann::json::array({"neo4j", "postgres", "metadata"}));
  EXPECT_FALSE(metadata.contains("checksums"));
  EXPECT_FALSE(metadata.contains("encrypted"));
  expectCheckPasses();
  // Waiting here lets Neo4j write its pid file again before the second backup.
  expectEverythingRunsAgain();

  // A second run opens the repository and stores the unchanged store once.
  testing::ProcessResult again = backup();
  ASSERT_EQ(again.exitStatus, 0) << again.err;
  EXPECT_THAT(again.err, Not(HasSubstr("Creating new Plakar repository")));
  // Six snapshots in all, but only three under the first backup id, so the second run created its
  // own group of three.
  EXPECT_THAT(listed(), SizeIs(6));
  EXPECT_THAT(listed(backupId), SizeIs(3));
}

// A failure after the Neo4j snapshot was committed keeps that snapshot,
// says the group is incomplete, and leaves nothing stopped or frozen.
TEST_F(SnapshotSim, PostgresFailingAfterNeo4jKeepsTheNeo4jSnapshot) {
  // Any exec in task-manager-db containing "pg_dump -Fc" prints only "PGDMP" and an error and
  // exits 1; the Neo4j dump comes first, so one of three components is committed.
  fault({"exec", "--service", "task-manager-db", "--contains", "pg_dump -Fc",
         "--stdout", "PGDMP", "--stderr", "pg_dump: error: connection lost\n",
         "--exit", "1"});
  const int neo4j = neo4jPid();
  sim().clearInvocations();

  testing::ProcessResult result = backup();

  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_THAT(result.err, HasSubstr("streaming backup failed for postgres"));
  EXPECT_THAT(result.err, HasSubstr("connection lost"));
  EXPECT_THAT(result.err, HasSubstr(" is incomplete (1/3 components created: "
                                    "neo4j)"));
  // Even after the failure the services start again in full start order.
  EXPECT_THAT(composeVerbs(sim().invocations(), "start", sim().project()),
              ElementsAreArray(kStartOrder));
  EXPECT_NE(processState(neo4j), 'T') << "Neo4j left frozen";
  const std::vector<Snapshot> snapshots = listed();
  ASSERT_THAT(snapshots, SizeIs(1));
  EXPECT_THAT(snapshots.back().name, HasSubstr("_neo4j"));
  EXPECT_TRUE(testing::pathExists(restored(snapshots.back(), "neo4j.dump")));
  expectCheckPasses();
}

// Ctrl-C while Neo4j's dump streams: no snapshot of that run is visible,
// the repository is sound, Neo4j is resumed and the services are started.
TEST_F(SnapshotSim, AStopSignalInAStreamLeavesNoSnapshot) {
  // The Neo4j dump prints partial output and hangs while INT is signalled to its caller, matching
  // a Ctrl-C in the middle of the stream.
  fault({"exec", "--service", "database", "--prefix",
         "neo4j-admin database dump", "--stdout", "partial dump",
         "--signal-caller", "INT", "--hang"});
  const int neo4j = neo4jPid();
  sim().clearInvocations();

  testing::ProcessResult result = backup();

  EXPECT_EQ(result.exitStatus, 1) << result.err;
  EXPECT_THAT(result.err, HasSubstr("interrupted"));
  // Neither error appears, so the cleanup after the interrupt resumed Neo4j and restarted the
  // services without complaint.
  EXPECT_THAT(result.err, Not(HasSubstr("Failed to send SIGCONT")));
  EXPECT_THAT(result.err, Not(HasSubstr("Failed to restart services")));
  EXPECT_NE(processState(neo4j), 'T') << "Neo4j left frozen";
  EXPECT_THAT(composeVerbs(sim().invocations(), "start", sim().project()),
              ElementsAreArray(kStartOrder));
  // An empty list shows that the partly streamed Neo4j snapshot was never committed.
  EXPECT_THAT(listed(), IsEmpty());
  expectCheckPasses();
}

// Two Community backups at once would each stop the services and freeze
// Neo4j under the other's dump. While one streams its Neo4j dump, a second
// snapshot backup from the same backup directory meets the lock, one from
// another directory the database container's marker; neither stops,
// freezes or dumps anything, nor adds to the repository, and the first
// one's group is whole.
TEST_F(SnapshotSim, ASecondBackupAtOnceIsRefusedAndChangesNothing) {
  // Holds the Neo4j dump of one run with a 30-second delay, applied once only, so the second
  // backups arrive while the first still streams.
  fault({"exec", "--service", "database", "--prefix",
         "neo4j-admin database dump", "--run", "--delay", "30", "--exit", "0",
         "--times", "1"});
  sim().clearInvocations();
  testing::ProcessResult first;
  // KORVALEN_SIM_TAG labels this run's entries in the invocation log, which is how the loop below
  // tells the calls of each run apart.
  std::thread firstRun([&] {
    first = run({"backup", "create", "--backend", "plakar"},
                {{"KORVALEN_SIM_TAG", "first"}});
  });
  bool dumping = false;
  // Polls up to 900 times 200 ms apart, about three minutes, for an argv whose JSON holds
  // "neo4j-admin","database","dump" one after another.
  for (int waited = 0; waited < 900 && !dumping; ++waited) {
    for (const nlohmann::json& call : sim().invocations()) {
      if (call.at("argv").dump().find(
              "\"neo4j-admin\",\"database\",\"dump\"") != std::string::npos) {
        dumping = true;
      }
    }
    if (!dumping) std::this_thread::sleep_for(200ms);
  }
  if (!dumping) {
    // The thread is joined before FAIL returns from the test, because destroying a std::thread
    // that is still joinable calls std::terminate.
    firstRun.join();
    FAIL() << "the first backup never reached its dump: " << first.err;
  }

  // A separate backup directory means no shared lock, so this second run can only be stopped by
  // the marker in the database container.
  testing::TempDir otherBackups;
  const struct {
    const char* tag;
    std::map<std::string, std::string> env;
    const char* refusal;
  } seconds[] = {
      {"same-directory", {}, "wait for it to finish"},
      {"other-directory",
       {{"KORVALEN_BACKUP_DIR", otherBackups.path()}},
       "if that run is gone, remove the marker: docker compose -p snapsim "
       "exec database rm -f /tmp/korvalenops.backup.owner"},
  };
  for (const auto& second : seconds) {
    SCOPED_TRACE(second.tag);
    std::map<std::string, std::string> env = second.env;
    env["KORVALEN_SIM_TAG"] = second.tag;
    testing::ProcessResult refused =
        run({"backup", "create", "--backend", "plakar"}, env);
    EXPECT_EQ(refused.exitStatus, 1) << refused.err;
    EXPECT_THAT(refused.err,
                HasSubstr("another backup of Compose project \"snapsim\" is "
                          "already running (host \""));
    EXPECT_THAT(refused.err, HasSubstr(second.refusal));
    // The refusal has to come before Neo4j edition detection, so the refused run never gets to the
    // steps that stop or freeze anything.
    EXPECT_THAT(refused.err,
                Not(HasSubstr("Neo4j Community Edition detected")));
    for (const nlohmann::json& call : sim().invocations()) {
      if (call.value("tag", "") != second.tag) continue;
      const std::string argv = call.at("argv").dump();
      // The tokens are matched with their quotes as whole JSON array elements, so a tagged call
      // carrying any of these arguments fails the test.
      for (const char* change : {"\"stop\"", "\"start\"", "\"kill\"",
                                 "\"neo4j-admin\"", "\"pg_dump\""}) {
        EXPECT_THAT(argv, Not(HasSubstr(change)));
      }
    }
  }
  // first is written by the thread, so it is read only after join.
  firstRun.join();

  EXPECT_EQ(first.exitStatus, 0) << first.err;
  const std::vector<Snapshot> snapshots = listed();
  ASSERT_THAT(snapshots, SizeIs(3));
  // All three snapshots share one backup id, so neither refused run added a snapshot.
  for (const Snapshot& snapshot : snapshots) {
    EXPECT_EQ(tagValue(snapshot, "korvalen.backup-id"),
              tagValue(snapshots[0], "korvalen.backup-id"));
  }
  EXPECT_FALSE(testing::pathExists(
      containerPath("database", "/tmp/korvalenops.backup.owner")))
      << "the marker goes with the run";
  expectCheckPasses();
}

// A dump that stops sending is cut by the idle limit.
TEST_F(SnapshotSim, AStalledStreamIsCutByTheIdleLimit) {
  // pg_dump prints "PGDMP" and then hangs without exiting; only the idle limit set below ends the
  // stream.
  fault({"exec", "--service", "task-manager-db", "--contains", "pg_dump -Fc",
         "--stdout", "PGDMP", "--hang"});
  sim().clearInvocations();

  testing::ProcessResult result =
      run({"backup", "create", "--backend", "plakar", "--force"},
          {{"KORVALEN_TEST_BACKUP_STREAM_IDLE_LIMIT", "2s"}});

  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_THAT(result.err, HasSubstr("streaming backup failed for postgres"));
  // The message has to name the configured 2s limit, which shows the environment setting was
  // applied.
  EXPECT_THAT(result.err, HasSubstr("stream idle timeout after 2s"));
  EXPECT_THAT(composeVerbs(sim().invocations(), "start", sim().project()),
              ElementsAreArray(kStartOrder));
  expectCheckPasses();
}

class SnapshotEnterpriseSim : public SnapshotSimBase {
 protected:
  static void SetUpTestSuite() {
    // The "snapent" project uses the minimal profile with the enterprise edition and, unlike
    // snapsim, no stub.
    bringUp("snapent", {"--profile", "minimal", "--edition", "enterprise"});
  }
};

// The online backup streams as a tar of the work directory, which goes
// afterwards; nothing is stopped. A bundle takes the same way.
TEST_F(SnapshotEnterpriseSim, OnlineBackupStreamsATarAndStopsNothing) {
  sim().clearInvocations();
  // With --skip-task-manager there is no postgres component, so the group is neo4j plus metadata:
  // two snapshots.
  testing::ProcessResult result =
      run({"backup", "create", "--backend", "plakar", "--force",
           "--skip-task-manager"});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_THAT(composeVerbs(sim().invocations(), "stop", sim().project()),
              IsEmpty());
  // The work directory /tmp/korvalenops inside the database container has to be gone once the
  // backup finishes.
  EXPECT_FALSE(
      testing::pathExists(containerPath("database", "/tmp") + "/korvalenops"))
      << "the online backup's work directory is removed";

  const std::vector<Snapshot> snapshots = listed();
  ASSERT_THAT(snapshots, SizeIs(2));
  EXPECT_EQ(tagValue(snapshots[0], "korvalen.components"), "neo4j,metadata");
  std::vector<std::string> names;
  std::string backupFile;
  // readArchive lists the restored tar; the content of its regular file is kept for the format
  // check below, and the directory entry has none.
  for (const testing::ArchivedEntry& entry :
       testing::readArchive(restored(snapshots[0], "neo4j-backup.tar"))) {
    names.push_back(entry.name);
    if (entry.type == AE_IFREG) backupFile = entry.content;
  }
  // Exactly two entries, the korvalenops/ directory and one file inside it whose name starts with
  // "neo4j-".
  ASSERT_THAT(names, SizeIs(2));
  EXPECT_EQ(names[0], "korvalenops/");
  EXPECT_THAT(names[1], ::testing::StartsWith("korvalenops/neo4j-"));
  // Uncompressed, as asked.
  EXPECT_EQ(nlohmann::json::parse(backupFile).at("format"),
            "neo4j-sim-backup/1");
  expectCheckPasses();

  testing::TempDir bundles;
  // A bundle with --include-backup goes through the same snapshot path, and the listed count rises
  // from 2 to 5.
  testing::ProcessResult bundle =
      run({"create", "--include-backup", "--backend", "plakar", "--output-dir",
           bundles.path()});
  ASSERT_EQ(bundle.exitStatus, 0) << bundle.err;
  EXPECT_THAT(bundle.err, Not(HasSubstr("no new archive was found")));
  EXPECT_THAT(listed(), SizeIs(5));
  expectCheckPasses();
}

// A flipped byte in a stored pack: check and restore name the damage.
TEST_F(SnapshotEnterpriseSim, ADamagedPackIsNamedByCheckAndRestore) {
  ASSERT_EQ(run({"backup", "create", "--backend", "plakar", "--force",
                 "--skip-task-manager"})
                .exitStatus,
            0);
  const std::vector<Snapshot> snapshots = listed();
  ASSERT_THAT(snapshots, SizeIs(2));
  std::vector<std::string> packs;
  // Every regular file under the repository's packs directory gets its middle byte inverted with
  // XOR 0xff; for a 1-byte pack the middle is offset 0, its only byte.
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(repo() + "/packs")) {
    if (entry.is_regular_file()) packs.push_back(entry.path().string());
  }
  ASSERT_THAT(packs, Not(IsEmpty()));
  for (const std::string& pack : packs) {
    // Opening for both reading and writing changes the byte in place without truncating the file.
    std::fstream file(pack, std::ios::in | std::ios::out | std::ios::binary);
    const auto middle =
        static_cast<std::streamoff>(std::filesystem::file_size(pack) / 2);
    file.seekg(middle);
    const char byte = static_cast<char>(file.get());
    file.seekp(middle);
    file.put(static_cast<char>(byte ^ 0xff));
  }

  testing::ProcessResult check = run({"snapshot", "check"});
  // check has to fail and name both the damaged item and the damaged snapshots.
  EXPECT_EQ(check.exitStatus, 1) << check.err;
  EXPECT_THAT(check.err, HasSubstr("is damaged"));
  EXPECT_THAT(check.err, HasSubstr("damaged snapshot(s)"));
  testing::ProcessResult restore =
      run({"snapshot", "restore", "--snapshot", snapshots[0].id, "--to",
           restores_.join("damaged")});
  EXPECT_EQ(restore.exitStatus, 1) << restore.err;
  // The restore error names the snapshot by the first 16 characters of its full id.
  EXPECT_THAT(restore.err, HasSubstr("failed to restore snapshot " +
                                     snapshots[0].id.substr(0, 16)));
}

// The same backup into a bucket, the keys from the environment, over plain
// HTTP as KORVALEN_S3_ENDPOINT says; read back from there.
TEST_F(SnapshotEnterpriseSim, IntoABucketAndBack) {
  testing::S3Peer& peer = testing::S3Peer::shared();
  const std::string endpoint = peer.endpoint();
  repoOverride_ = "s3://" + endpoint.substr(std::string("http://").size()) +
                  "/" + testing::S3Peer::kBucket + "/snapshot-sim";
  const std::map<std::string, std::string> keys{
      {"AWS_ACCESS_KEY_ID", testing::S3Peer::kAccessKey},
      {"AWS_SECRET_ACCESS_KEY", testing::S3Peer::kSecretKey},
      {"KORVALEN_S3_ENDPOINT", endpoint}};

  // The keys reach the binary only through its environment, never through arguments.
  testing::ProcessResult result =
      run({"backup", "create", "--backend", "plakar", "--force"}, keys);
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  // Objects under the snapshot-sim/ prefix show that the data really landed in the bucket.
  EXPECT_THAT(peer.keys("snapshot-sim/"), Not(IsEmpty()));

  // The same environment run() builds, plus the keys, so list, restore and check all read the
  // bucket with the same credentials.
  std::map<std::string, std::string> env = environment();
  for (const auto& [name, value] : keys) env[name] = value;
  testing::ProcessResult list = testing::runProcess(
      {KORVALEN_TEST_BINARY,
       {"snapshot", "list", "--log-format", "json", "--repo", repo()},
       env,
       ""});
  ASSERT_EQ(list.exitStatus, 0) << list.err;
  std::vector<nlohmann::json> lines;
  std::istringstream text(list.out);
  for (std::string line; std::getline(text, line);) {
    lines.push_back(nlohmann::json::parse(line));
  }
  // Three snapshots, because this backup includes the task manager; lines[1] is the postgres one,
  // which holds prefect.dump.
  ASSERT_THAT(lines, SizeIs(3));
  const std::string dir = restores_.join("from-bucket");
  testing::ProcessResult restore =
      testing::runProcess({KORVALEN_TEST_BINARY,
                           {"snapshot", "restore", "--snapshot",
                            lines[1].at("id"), "--to", dir, "--repo", repo()},
                           env,
                           ""});
  ASSERT_EQ(restore.exitStatus, 0) << restore.err;
  EXPECT_THAT(restoreList(dir + "/prefect.dump"), HasSubstr("flow_run"));
  testing::ProcessResult check = testing::runProcess(
      {KORVALEN_TEST_BINARY, {"snapshot", "check", "--repo", repo()}, env, ""});
  EXPECT_EQ(check.exitStatus, 0) << check.err;
}

class SnapshotKubernetesSim : public SnapshotSimBase {
 protected:
  static void SetUpTestSuite() {
    // The "snapk8s" deployment runs on the Kubernetes platform with the minimal profile.
    bringUp("snapk8s", {"--platform", "kubernetes", "--profile", "minimal"});
  }
  // The pods come back by the cluster's own doing; the one test here looks
  // at what it needs.
  void TearDown() override {}
};

// Through kubectl: the same streams from the pods, the password on
// standard input, the workloads scaled down and up again.
TEST_F(SnapshotKubernetesSim, CommunityGroupFromANamespace) {
  // The namespace has the same name as the simulated project.
  testing::ProcessResult result =
      run({"backup", "create", "--backend", "plakar", "--force",
           "--k8s-namespace", "snapk8s"});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  // The password goes to the pods on standard input, so it must not appear in stderr or in any
  // logged argument vector.
  expectNoSecretIn(result);
  const std::vector<Snapshot> snapshots = listed();
  ASSERT_THAT(snapshots, SizeIs(3));
  const nlohmann::json dump =
      nlohmann::json::parse(gunzip(restored(snapshots[0], "neo4j.dump")));
  EXPECT_EQ(dump.at("format"), "neo4j-sim-dump/1");
  EXPECT_THAT(restoreList(restored(snapshots[1], "prefect.dump")),
              HasSubstr("flow_run"));
  expectCheckPasses();
}

}  // namespace snapshot_backup_sim_test
}  // namespace korvalen
