// Backups as an operator makes them, against a simulated deployment: the
// real command line (korvalen-collect-for-tests, the released entry point
// with the backup's waits shortened), the real stop watchdog inside the Neo4j
// sandbox, a real pg_dump of the real PostgreSQL server, and faults at every
// step after the stop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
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
namespace backup_sim_test {

using namespace std::chrono_literals;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;

const std::vector<std::string> kStopOrder = {
    "korvalen-server", "task-worker",
    "task-manager",    "task-manager-background-svc",
    "cache",           "message-queue"};
const std::vector<std::string> kStartOrder = {
    "cache",           "message-queue",
    "task-manager",    "task-manager-background-svc",
    "korvalen-server", "task-worker"};

// The services of `docker compose -p P <verb> SERVICE` calls, in order;
// of project P only when one is given.
std::vector<std::string> composeVerbs(
    const std::vector<nlohmann::json>& invocations, const std::string& verb,
    const std::string& project = "") {
  std::vector<std::string> services;
  for (const nlohmann::json& call : invocations) {
    std::vector<std::string> argv = call.at("argv");
    if (argv.size() == 5 && argv[0] == "compose" && argv[3] == verb &&
        (project.empty() || argv[2] == project)) {
      services.push_back(argv[4]);
    }
  }
  return services;
}

// Runs `f` when the scope ends, also when an assertion ended the test.
template <typename F>
struct AtExit {
  F f;
  ~AtExit() { f(); }
};

char processState(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)),
                   std::istreambuf_iterator<char>());
  const std::size_t paren = text.rfind(')');
  return paren == std::string::npos || paren + 2 >= text.size()
             ? '-'
             : text[paren + 2];
}

class BackupSimBase : public testing::SimDeploymentTest {
 protected:
  void TearDown() override {
    if (IsSkipped()) return;
    consumeError(sim().simctl({"fault", sim().project(), "clear"}));
    // A test that left services stopped starts them again for the next.
    std::vector<std::string> start{"compose", "-p", sim().project(), "start"};
    for (const nlohmann::json& c : containers()) {
      if (c.at("status") != "running") {
        start.push_back(c.at("service").get<std::string>());
      }
    }
    if (start.size() == 4) return;
    testing::ProcessResult started = runDocker(start);
    EXPECT_EQ(started.exitStatus, 0) << started.err;
  }

  std::map<std::string, std::string> environment() {
    std::map<std::string, std::string> env = sim().environment();
    env["KORVALEN_BACKUP_DIR"] = backups_.path();
    env["KORVALEN_TEST_BACKUP_COMMUNITY_PAUSE"] = "0s";
    env["KORVALEN_TEST_BACKUP_TASK_POLL"] = "300ms";
    env["TMPDIR"] = tmp_.path();
    return env;
  }

  testing::ProcessResult run(const std::vector<std::string>& args) {
    return testing::runProcess({KORVALEN_TEST_BINARY, args, environment(), ""});
  }

  // As run, with some variables of the environment changed.
  testing::ProcessResult runWith(
      const std::vector<std::string>& args,
      const std::map<std::string, std::string>& changed) {
    std::map<std::string, std::string> env = environment();
    for (const auto& [name, value] : changed) env[name] = value;
    return testing::runProcess({KORVALEN_TEST_BINARY, args, env, ""});
  }

  // The docker calls of the runs that set KORVALEN_SIM_TAG to `tag` that
  // change something: a stop, start or kill, a dump, a copy.
  std::vector<std::string> changesTagged(const std::string& tag) const {
    std::vector<std::string> changes;
    for (const nlohmann::json& call : sim().invocations()) {
      if (call.value("tag", "") != tag) continue;
      const std::string line = call.at("argv").dump();
      for (const char* word : {"\"stop\"", "\"start\"", "\"kill\"",
                               "\"neo4j-admin\"", "\"pg_dump\"", "\"cp\""}) {
        if (line.find(word) != std::string::npos) changes.push_back(line);
      }
    }
    return changes;
  }

  // The host path of a path in the database container.
  std::string databasePath(const std::string& containerPath) const {
    CommandOutput path =
        sim().simctl({"path", sim().project(), "database", containerPath});
    EXPECT_TRUE(path.error.ok()) << path.output;
    return trimSpace(path.output);
  }

  testing::ProcessResult runDocker(const std::vector<std::string>& args) {
    return testing::runProcess(
        {sim().environment().at("KORVALEN_SIM_BIN") + "/docker", args,
         sim().environment(), ""});
  }

  void fault(const std::vector<std::string>& args) {
    std::vector<std::string> full{"fault", sim().project()};
    full.insert(full.end(), args.begin(), args.end());
    CommandOutput added = sim().simctl(full);
    ASSERT_TRUE(added.error.ok()) << added.error.message() << added.output;
  }

  // The archives in the backup directory.
  std::vector<std::string> archives() const {
    std::vector<std::string> found;
    for (const std::string& name : testing::filesIn(backups_.path())) {
      if (name.starts_with("korvalen_backup_")) {
        found.push_back(backups_.join(name));
      }
    }
    return found;
  }

  nlohmann::json containers() const {
    CommandOutput status = sim().simctl({"status", sim().project(), "--json"});
    EXPECT_TRUE(status.error.ok()) << status.output;
    return nlohmann::json::parse(status.output).at(0).at("containers");
  }

  int neo4jPid() const {
    for (const nlohmann::json& c : containers()) {
      if (c.at("service") == "database" && c.at("pid").is_number()) {
        return c.at("pid").get<int>();
      }
    }
    return -1;
  }

  // The last compose verb ("stop" or "start") the tool or a test sent for
  // a service, from the simulated CLI's invocation log.
  std::string lastLifecycleVerb(const std::string& service) const {
    std::string verb;
    for (const nlohmann::json& call : sim().invocations()) {
      if (!call.is_object() || !call.contains("argv")) continue;
      const nlohmann::json& argv = call.at("argv");
      for (std::size_t i = 0; i + 1 < argv.size(); ++i) {
        const nlohmann::json& word = argv[i];
        if (word != "stop" && word != "start") continue;
        for (std::size_t j = i + 1; j < argv.size(); ++j) {
          if (argv[j] == service) verb = word.get<std::string>();
        }
      }
    }
    return verb;
  }

  // Every application container runs again once the container's restart
  // handling has run. The tool's part is to have started every service it
  // stopped; a container that the simulated runtime failed to bring up
  // after a start it was sent is started again here for the next case.
  void expectEverythingRunsAgain() {
    std::vector<std::string> down;
    // A loaded machine can take a while to bring RabbitMQ up again.
    for (int attempt = 0; attempt < 150; ++attempt) {
      down.clear();
      for (const nlohmann::json& c : containers()) {
        if (c.at("status") != "running") {
          down.push_back(c.at("service").get<std::string>());
        }
      }
      if (down.empty()) return;
      std::this_thread::sleep_for(200ms);
    }
    for (const std::string& service : down) {
      EXPECT_EQ(lastLifecycleVerb(service), "start")
          << service << " was stopped and never started again";
      (void)runDocker({"compose", "-p", sim().project(), "start", service});
    }
    waitForNeo4j();
  }

  // A resumed Neo4j finishes its exit and the container brings up a new
  // one; the next backup must find that one, with its pid file written.
  void waitForNeo4j() {
    CommandOutput pidFile = sim().simctl(
        {"path", sim().project(), "database", "/var/lib/neo4j/run/neo4j.pid"});
    ASSERT_TRUE(pidFile.error.ok()) << pidFile.output;
    for (int attempt = 0; attempt < 300; ++attempt) {
      const int pid = neo4jPid();
      std::ifstream file(trimSpace(pidFile.output));
      std::string written;
      file >> written;
      if (pid > 0 && written == std::to_string(pid) &&
          processState(pid) != 'T') {
        return;
      }
      std::this_thread::sleep_for(200ms);
    }
    ADD_FAILURE() << "Neo4j did not come back";
  }

  // Stop-watchdog processes running in the database container now, found
  // by their command line and the container's mount namespace (the
  // sandboxes share the host's process table).
  int watchdogsRunning() const {
    const int neo4j = neo4jPid();
    if (neo4j <= 0) return 0;
    std::error_code failure;
    const std::filesystem::path container = std::filesystem::read_symlink(
        "/proc/" + std::to_string(neo4j) + "/ns/mnt", failure);
    if (failure) return 0;
    int found = 0;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc", failure)) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream cmdline(entry.path() / "cmdline");
      std::string text((std::istreambuf_iterator<char>(cmdline)),
                       std::istreambuf_iterator<char>());
      if (!text.starts_with(std::string("/tmp/korvalenops/neo4j_watchdog") +
                            '\0')) {
        continue;
      }
      std::error_code gone;
      if (std::filesystem::read_symlink(entry.path() / "ns/mnt", gone) ==
          container) {
        ++found;
      }
    }
    return found;
  }

  // Services of this project's `compose stop` calls.
  std::set<std::string> stoppedServices() const {
    std::set<std::string> services;
    for (const std::string& service :
         composeVerbs(sim().invocations(), "stop", sim().project())) {
      services.insert(service);
    }
    return services;
  }

  // A backup that a stop signal interrupts at one step: `faults` set the
  // step up (one of them carries --signal-caller, unless `interrupt` sends
  // the signal when the tool logs a line). Whatever the step, the run ends
  // with an "interrupted" error, Neo4j is not left frozen, the watchdog is
  // gone, every service it stopped is started again in start order, and
  // no staging tree is left.
  struct Interruption {
    const char* step;
    std::vector<std::vector<std::string>> faults;
    testing::Interrupt interrupt{};
    std::vector<std::string> args{"backup", "create", "--force"};
    std::map<std::string, std::string> env{};
  };

  void expectCleanInterruption(const Interruption& c) {
    SCOPED_TRACE(c.step);
    ASSERT_TRUE(sim().simctl({"fault", sim().project(), "clear"}).error.ok());
    for (const std::vector<std::string>& f : c.faults) fault(f);
    const int neo4j = neo4jPid();
    ASSERT_GT(neo4j, 0);
    sim().clearInvocations();
    std::map<std::string, std::string> env = environment();
    for (const auto& [name, value] : c.env) env[name] = value;
    testing::Interrupt interrupt = c.interrupt;
    interrupt.killAfter = std::chrono::minutes(3);

    testing::ProcessResult result =
        testing::runProcess({KORVALEN_TEST_BINARY, c.args, env, ""}, interrupt);

    EXPECT_FALSE(result.killed) << result.err;
    EXPECT_EQ(result.exitStatus, 1) << result.err;
    EXPECT_THAT(result.err, HasSubstr("interrupted"));
    EXPECT_THAT(result.err, Not(HasSubstr("Failed to send SIGCONT")));
    EXPECT_THAT(result.err, Not(HasSubstr("Failed to restart services")));
    EXPECT_NE(processState(neo4j), 'T') << "Neo4j left frozen";
    EXPECT_EQ(watchdogsRunning(), 0) << "the watchdog still waits";
    const std::set<std::string> stopped = stoppedServices();
    std::vector<std::string> expectedStarts;
    for (const std::string& service : kStartOrder) {
      if (stopped.contains(service)) expectedStarts.push_back(service);
    }
    EXPECT_EQ(composeVerbs(sim().invocations(), "start", sim().project()),
              expectedStarts);
    EXPECT_THAT(testing::filesIn(tmp_.path()), IsEmpty());
    expectOnlyLocksInTheBackupDirectory();
    ASSERT_TRUE(sim().simctl({"fault", sim().project(), "clear"}).error.ok());
    expectEverythingRunsAgain();
  }

  // No archive, and no staging tree (staged beside the archives): only the
  // deployments' lock files stay.
  void expectOnlyLocksInTheBackupDirectory() {
    for (const std::string& name : testing::filesIn(backups_.path())) {
      EXPECT_TRUE(name.starts_with(".korvalen_backup_lock_"))
          << name << " is left in the backup directory";
    }
  }

  void expectNoSecretIn(const testing::ProcessResult& result) {
    for (const auto& [name, value] : sim().secrets()) {
      EXPECT_THAT(result.out, Not(HasSubstr(value))) << name;
      EXPECT_THAT(result.err, Not(HasSubstr(value))) << name;
      EXPECT_THAT(sim().invocationLog(), Not(HasSubstr(value)))
          << name << " reached an argument vector";
    }
  }

  testing::TempDir backups_;
  testing::TempDir tmp_;
};

class BackupSim : public BackupSimBase {
 protected:
  static void SetUpTestSuite() { bringUp("backupsim", {"--profile", "full"}); }
};

TEST_F(BackupSim, CommunityBackupFreezesDumpsAndRestartsEverything) {
  const int neo4j = neo4jPid();
  ASSERT_GT(neo4j, 0);
  sim().clearInvocations();

  testing::ProcessResult result = run({"backup", "create"});

  ASSERT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_THAT(result.err, HasSubstr("Waiting for Neo4j process to stop..."));
  EXPECT_THAT(result.err, HasSubstr("Backup created successfully"));
  const std::vector<nlohmann::json> calls = sim().invocations();
  EXPECT_THAT(composeVerbs(calls, "stop"), ElementsAreArray(kStopOrder));
  EXPECT_THAT(composeVerbs(calls, "start"), ElementsAreArray(kStartOrder));
  expectNoSecretIn(result);

  ASSERT_THAT(archives(), SizeIs(1));
  const std::string archive = archives()[0];
  EXPECT_EQ(
      std::filesystem::status(archive).permissions() &
          std::filesystem::perms::all,
      std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::map<std::string, std::string> files;
  for (const testing::ArchivedEntry& entry : testing::readArchive(archive)) {
    if (entry.type == AE_IFREG) files[entry.name] = entry.content;
  }
  ASSERT_TRUE(files.contains("backup/backup_information.json"));
  ASSERT_TRUE(files.contains("backup/database/neo4j.dump"));
  ASSERT_TRUE(files.contains("backup/prefect.dump"));
  nlohmann::json metadata =
      nlohmann::json::parse(files["backup/backup_information.json"]);
  EXPECT_EQ(metadata["neo4j_edition"], "community");
  EXPECT_EQ(metadata["korvalen_version"], "2.3.0");
  EXPECT_EQ(metadata["components"],
            nlohmann::json::array({"database", "task-manager-db"}));
  EXPECT_EQ(metadata["backup_id"].get<std::string>() + ".tar.gz",
            std::filesystem::path(archive).filename().string());

  // The PostgreSQL dump is one pg_restore reads.
  const std::string dump = tmp_.join("prefect.dump");
  testing::writeTestFile(dump, files["backup/prefect.dump"]);
  testing::ProcessResult listed =
      testing::runProcess({"pg_restore", {"--list", dump}, {}, ""});
  EXPECT_EQ(listed.exitStatus, 0) << listed.err;
  EXPECT_THAT(listed.out, HasSubstr("flow_run"));

  // The archive checks out against its own checksums.
  testing::ProcessResult verified = run({"backup", "verify", archive});
  EXPECT_EQ(verified.exitStatus, 0) << verified.err;
  EXPECT_THAT(verified.err, HasSubstr("Backup verified"));

  // Neo4j was frozen, then let go: the frozen process finished its exit and
  // the container came back; nothing of the watchdog stays behind.
  EXPECT_NE(processState(neo4j), 'T');
  expectEverythingRunsAgain();
  CommandOutput workDir =
      sim().simctl({"path", sim().project(), "database", "/tmp/korvalenops"});
  ASSERT_TRUE(workDir.error.ok());
  EXPECT_THAT(testing::filesIn(trimSpace(workDir.output)), IsEmpty());
  EXPECT_THAT(testing::filesIn(tmp_.path()), ElementsAre("prefect.dump"))
      << "the staging tree and the local watchdog copy are gone";
}

// The watchdog ends by itself some time after the tool would have given it
// up (5 s ready wait, 120 s stop wait, a minute more), so that a tool that
// dies hard cannot leave it waiting to freeze Neo4j at a later shutdown.
TEST_F(BackupSim, TheWatchdogIsStartedWithADeadline) {
  sim().clearInvocations();
  (void)run({"backup", "create", "--force"});
  bool found = false;
  for (const nlohmann::json& call : sim().invocations()) {
    const std::vector<std::string> argv = call.at("argv");
    const auto script = std::find(argv.begin(), argv.end(), "-c");
    if (script == argv.end() || argv.end() - script < 8 ||
        script[1].find("--deadline \"$3\"") == std::string::npos) {
      continue;
    }
    // sh -c SCRIPT sh WATCHDOG READY DEADLINE LOG PIDFILE
    EXPECT_EQ(script[3], "/tmp/korvalenops/neo4j_watchdog");
    EXPECT_EQ(script[5], "185");
    found = true;
  }
  EXPECT_TRUE(found) << sim().invocationLog();
  expectEverythingRunsAgain();
}

TEST_F(BackupSim, ListAndAFailedVerification) {
  testing::ProcessResult made = run({"backup", "create", "--force"});
  ASSERT_EQ(made.exitStatus, 0) << made.err;
  expectEverythingRunsAgain();
  ASSERT_THAT(archives(), SizeIs(1));

  testing::ProcessResult listed = run({"backup", "list"});
  EXPECT_EQ(listed.exitStatus, 0) << listed.err;
  EXPECT_THAT(listed.out,
              HasSubstr(std::filesystem::path(archives()[0]).filename()));

  // The same archive with one byte of the Neo4j dump changed.
  std::vector<testing::ArchivedEntry> entries =
      testing::readArchive(archives()[0]);
  const std::string tampered = tmp_.join("korvalen_backup_tampered.tar.gz");
  testing::writeArchive(tampered, entries, [](testing::ArchivedEntry& e) {
    if (e.name == "backup/database/neo4j.dump") e.content[10] ^= 1;
  });
  testing::ProcessResult verified = run({"backup", "verify", tampered});
  EXPECT_EQ(verified.exitStatus, 1);
  EXPECT_THAT(verified.err,
              HasSubstr("database/neo4j.dump does not match its checksum"));
}

TEST_F(BackupSim, BundleWithBackupRecordsTheArchive) {
  testing::TempDir output;
  std::map<std::string, std::string> env = environment();
  testing::ProcessResult result = testing::runProcess(
      {KORVALEN_TEST_BINARY,
       {"create", "--include-backup", "--output-dir", output.path()},
       env,
       ""});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  expectEverythingRunsAgain();
  ASSERT_THAT(archives(), SizeIs(1));
  std::vector<std::string> bundles = testing::filesIn(output.path());
  ASSERT_THAT(bundles, SizeIs(1));
  nlohmann::json manifest;
  for (const testing::ArchivedEntry& entry :
       testing::readArchive(output.join(bundles[0]))) {
    if (entry.name == "bundle/bundle_information.json") {
      manifest = nlohmann::json::parse(entry.content);
    }
  }
  const nlohmann::json& backup = manifest.at("collectors").back();
  EXPECT_EQ(backup["name"], "backup");
  EXPECT_EQ(backup["status"], "success") << backup.dump();
  EXPECT_EQ(backup["artifact"], archives()[0]);
  EXPECT_EQ(run({"backup", "verify", archives()[0]}).exitStatus, 0);
}

// Whatever fails after the stop, Neo4j ends up running, every stopped
// service is started again and the staging tree is gone.
TEST_F(BackupSim, FaultsAfterTheStopLeaveNothingStoppedOrFrozen) {
  const std::string project = sim().project();
  const struct {
    const char* what;
    std::vector<std::string> fault;
    std::string error;
    bool archiveKept;
  } cases[] = {
      {"dump fails",
       {"exec", "--service", "database", "--prefix",
        "neo4j-admin database dump", "--stderr", "dump exploded\\n", "--exit",
        "1"},
       "failed to dump neo4j database: exit status 1",
       false},
      {"copy fails",
       {"docker", "--contains", "cp database:/tmp/korvalenops/neo4j.dump",
        "--stderr", "Error response from daemon: no space\\n", "--exit", "1"},
       "failed to copy neo4j dump: ",
       false},
      {"postgres dump fails",
       {"exec", "--service", "task-manager-db", "--contains", "pg_dump -Fc",
        "--exit", "1"},
       "failed to create postgresql dump: exit status 1",
       false},
      {"restart keeps failing",
       {"docker", "--prefix",
        "compose -p " + project + " start korvalen-server", "--exit", "1",
        "--times", "3"},
       "failed to restart services after backup: failed to start "
       "korvalen-server: exit status 1; still stopped: korvalen-server, "
       "task-worker; start them with: docker compose -p " +
           project + " start korvalen-server task-worker",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(sim().simctl({"fault", project, "clear"}).error.ok());
    for (const std::string& archive : archives()) {
      std::filesystem::remove(archive);
    }
    fault(c.fault);
    const int neo4j = neo4jPid();

    testing::ProcessResult result = run({"backup", "create", "--force"});

    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_THAT(result.err, HasSubstr(c.error));
    EXPECT_EQ(archives().size(), c.archiveKept ? 1u : 0u);
    if (!c.archiveKept) expectOnlyLocksInTheBackupDirectory();
    EXPECT_NE(processState(neo4j), 'T') << "Neo4j left frozen";
    EXPECT_THAT(testing::filesIn(tmp_.path()), IsEmpty());
    ASSERT_TRUE(sim().simctl({"fault", project, "clear"}).error.ok());
    if (c.archiveKept) {
      // The failed start stopped the sequence; bring the rest back.
      EXPECT_EQ(runDocker({"compose", "-p", project, "start", "korvalen-server",
                           "task-worker"})
                    .exitStatus,
                0);
    }
    expectEverythingRunsAgain();
  }
}

// The `docker exec` carrying SIGCONT can itself be killed on a loaded
// machine (status 137): one such failure is tried again.
TEST_F(BackupSim, AFailedResumeIsTriedAgain) {
  fault({"exec", "--service", "database", "--prefix", "kill -CONT", "--exit",
         "137", "--times", "1"});
  const int neo4j = neo4jPid();
  testing::ProcessResult result = run({"backup", "create", "--force"});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_THAT(result.err, HasSubstr("Failed to send SIGCONT to neo4j"));
  EXPECT_THAT(archives(), SizeIs(1));
  EXPECT_NE(processState(neo4j), 'T') << "Neo4j left frozen";
  expectEverythingRunsAgain();
}

// When every try fails, the backup's error (the operator's last line)
// says what to run by hand.
TEST_F(BackupSim, AResumeThatKeepsFailingIsTheBackupsErrorAndSaysWhatToRun) {
  fault({"exec", "--service", "database", "--prefix", "kill -CONT", "--exit",
         "1"});
  const int neo4j = neo4jPid();
  sim().clearInvocations();
  testing::ProcessResult result = run({"backup", "create", "--force"});
  EXPECT_EQ(result.exitStatus, 1);
  const std::string byHand = "docker compose -p " + sim().project() +
                             " exec database kill -CONT " +
                             std::to_string(neo4j);
  EXPECT_THAT(result.err,
              HasSubstr("failed to resume neo4j process: exit status 1; "
                        "resume it by hand with: " +
                        byHand));
  std::vector<std::string> tries;
  for (const nlohmann::json& call : sim().invocations()) {
    const std::string words = call.at("argv").dump();
    if (words.find("\"kill\",\"-CONT\"") != std::string::npos) {
      tries.push_back(words);
    }
  }
  EXPECT_THAT(tries, SizeIs(3));
  EXPECT_EQ(processState(neo4j), 'T');
  // The operator's way out, as the message tells.
  ASSERT_TRUE(sim().simctl({"fault", sim().project(), "clear"}).error.ok());
  std::vector<std::string> words{
      "compose",  "-p",   sim().project(), "exec",
      "database", "kill", "-CONT",         std::to_string(neo4j)};
  EXPECT_EQ(runDocker(words).exitStatus, 0);
  expectEverythingRunsAgain();
}

// A transient failure of one start (a killed `docker compose start`) is
// tried again instead of leaving every later service stopped.
TEST_F(BackupSim, AFailedStartIsTriedAgain) {
  fault({"docker", "--prefix",
         "compose -p " + sim().project() + " start task-manager", "--exit", "1",
         "--times", "2"});
  sim().clearInvocations();
  testing::ProcessResult result = run({"backup", "create", "--force"});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_THAT(result.err,
              HasSubstr("Failed to start task-manager (try 2 of 3)"));
  std::vector<std::string> expected = kStartOrder;
  expected.insert(expected.begin() + 2, {"task-manager", "task-manager"});
  EXPECT_EQ(composeVerbs(sim().invocations(), "start", sim().project()),
            expected);
  expectEverythingRunsAgain();
}

TEST_F(BackupSim, RunningTasksAreWaitedForAndRejectedPageSizesRetried) {
  ASSERT_TRUE(sim()
                  .simctl({"tasks", sim().project(), "add", "--title",
                           "nightly import", "--state", "RUNNING"})
                  .error.ok());
  ASSERT_TRUE(sim()
                  .simctl({"tasks", sim().project(), "add", "--title",
                           "reindex", "--state", "PENDING"})
                  .error.ok());
  fault({"exec", "--service", "task-worker", "--contains",
         "korvalenctl task list", "--stderr",
         "Error: 422 Invalid limit: must be less than or equal to 100.\\n",
         "--exit", "1", "--times", "1"});
  // The tasks finish once the tool has listed them after the rejected page
  // size (a third listing means the second saw them), or after a minute.
  auto listings = [this] {
    const std::string log = sim().invocationLog();
    std::size_t count = 0;
    for (std::size_t at = log.find("\"korvalenctl\""); at != std::string::npos;
         at = log.find("\"korvalenctl\"", at + 1)) {
      ++count;
    }
    return count;
  };
  const std::size_t before = listings();
  std::thread finisher([&] {
    for (int waited = 0; waited < 600 && listings() < before + 3; ++waited) {
      std::this_thread::sleep_for(100ms);
    }
    consumeError(sim().simctl({"tasks", sim().project(), "clear"}));
  });
  testing::ProcessResult result = run({"backup", "create"});
  finisher.join();

  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_THAT(result.err, HasSubstr("task-manager rejected pagination size "
                                    "200; retrying with 100"));
  EXPECT_THAT(result.err, HasSubstr("There are running 2 tasks: "));
  EXPECT_THAT(result.err,
              HasSubstr("No running tasks detected. Proceeding with backup."));
  expectEverythingRunsAgain();
}

TEST_F(BackupSim, RedactWithoutForceChangesNothing) {
  sim().clearInvocations();
  testing::ProcessResult result = run({"backup", "create", "--redact"});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_THAT(result.err, HasSubstr("--redact is a destructive operation"));
  EXPECT_THAT(composeVerbs(sim().invocations(), "stop"), IsEmpty());
  EXPECT_THAT(archives(), IsEmpty());
}

// The staging goes where the archive goes. A temporary directory on
// another file system (a tmpfs /tmp is common) must cost neither the
// backup nor, with dumps of many GiB, the memory that holds it.
TEST_F(BackupSim, ATemporaryDirectoryOnAnotherFileSystemKeepsTheBackup) {
  testing::TempDir tmpfs;
  ASSERT_EQ(::mount("korvalen-test-tmpfs", tmpfs.path().c_str(), "tmpfs", 0,
                    "size=32m,mode=0700"),
            0)
      << std::strerror(errno);
  struct Unmount {
    const std::string& path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{tmpfs.path()};

  testing::ProcessResult result =
      runWith({"backup", "create", "--force"}, {{"TMPDIR", tmpfs.path()}});

  ASSERT_EQ(result.exitStatus, 0) << result.err;
  expectEverythingRunsAgain();
  ASSERT_THAT(archives(), SizeIs(1));
  EXPECT_EQ(run({"backup", "verify", archives()[0]}).exitStatus, 0);
  // Nothing stays behind: no staging directory, no watchdog copy; the
  // backup directory holds the archive and the deployment's lock file.
  EXPECT_THAT(testing::filesIn(tmpfs.path()), IsEmpty());
  const std::string archiveName =
      std::filesystem::path(archives()[0]).filename();
  EXPECT_THAT(
      testing::filesIn(backups_.path()),
      ElementsAre(".korvalen_backup_lock_docker_backupsim", archiveName));
  testing::ProcessResult listed = run({"backup", "list"});
  EXPECT_EQ(listed.exitStatus, 0) << listed.err;
  EXPECT_THAT(listed.out, HasSubstr(archiveName));
  EXPECT_THAT(listed.out, Not(HasSubstr(".korvalen")));
}

// The server's environment names the Neo4j database; the name becomes the
// dump's file name, locally and in the container, so one that climbs out
// of the staging tree is refused before anything is touched.
TEST_F(BackupSim, AHostileDatabaseNameIsRefusedBeforeAnythingStops) {
  const std::string project = sim().project();
  ASSERT_TRUE(sim()
                  .simctl({"setenv", project, "korvalen-server",
                           "KORVALEN_DB_DATABASE=../../../escaped"})
                  .error.ok());
  AtExit restore{[this] {
    CommandOutput restored =
        sim().simctl({"setenv", sim().project(), "korvalen-server",
                      "KORVALEN_DB_DATABASE=neo4j"});
    EXPECT_TRUE(restored.error.ok()) << restored.output;
    expectEverythingRunsAgain();
  }};
  expectEverythingRunsAgain();
  sim().clearInvocations();

  testing::ProcessResult result = runWith({"backup", "create", "--force"},
                                          {{"KORVALEN_SIM_TAG", "hostile"}});

  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_THAT(result.err,
              HasSubstr("invalid Neo4j database name (KORVALEN_DB_DATABASE): "
                        "unsafe file name \"../../../escaped\""));
  EXPECT_THAT(changesTagged("hostile"), IsEmpty());
  EXPECT_THAT(result.err, Not(HasSubstr("Neo4j Community Edition detected")));
  EXPECT_THAT(archives(), IsEmpty());
  EXPECT_THAT(testing::filesIn(tmp_.path()), IsEmpty());
}

// Two backups at once would interleave their stops, freezes and restarts.
// While one is held in its dump, a second one from the same backup
// directory is refused by the lock, one from elsewhere by the container's
// marker; neither changes anything, and once the first is done a new one
// works.
TEST_F(BackupSim, ASecondBackupAtOnceIsRefusedAndChangesNothing) {
  // The dump runs, then its call is held a while.
  fault({"exec", "--service", "database", "--prefix",
         "neo4j-admin database dump", "--run", "--delay", "40", "--exit", "0",
         "--times", "1"});
  sim().clearInvocations();
  testing::ProcessResult first;
  std::thread firstRun([&] {
    first = runWith({"backup", "create", "--force"},
                    {{"KORVALEN_SIM_TAG", "first"}});
  });
  bool dumping = false;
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
    firstRun.join();
    FAIL() << "the first backup never reached its dump: " << first.err;
  }

  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  testing::ProcessResult sameDirectory = runWith(
      {"backup", "create", "--force"}, {{"KORVALEN_SIM_TAG", "second"}});
  testing::TempDir otherBackups;
  testing::ProcessResult otherDirectory =
      runWith({"backup", "create", "--force"},
              {{"KORVALEN_SIM_TAG", "third"},
               {"KORVALEN_BACKUP_DIR", otherBackups.path()}});
  firstRun.join();

  EXPECT_EQ(sameDirectory.exitStatus, 1);
  EXPECT_THAT(sameDirectory.err,
              HasSubstr("another backup of Compose project \"backupsim\" is "
                        "already running (host \"" +
                        std::string(host) + "\", pid "));
  EXPECT_THAT(sameDirectory.err, HasSubstr("wait for it to finish"));
  EXPECT_EQ(otherDirectory.exitStatus, 1);
  EXPECT_THAT(otherDirectory.err,
              HasSubstr("another backup of Compose project \"backupsim\" is "
                        "already running (host \"" +
                        std::string(host) + "\", pid "));
  EXPECT_THAT(otherDirectory.err,
              HasSubstr("if that run is gone, remove the marker: docker "
                        "compose -p backupsim exec database rm -f "
                        "/tmp/korvalenops.backup.owner"));
  EXPECT_THAT(changesTagged("second"), IsEmpty());
  EXPECT_THAT(changesTagged("third"), IsEmpty());
  EXPECT_THAT(testing::filesIn(otherBackups.path()),
              ElementsAre(".korvalen_backup_lock_docker_backupsim"));

  EXPECT_EQ(first.exitStatus, 0) << first.err;
  EXPECT_THAT(archives(), SizeIs(1));
  expectEverythingRunsAgain();
  EXPECT_FALSE(
      testing::pathExists(databasePath("/tmp/korvalenops.backup.owner")))
      << "the marker goes with the run";

  for (const std::string& archive : archives())
    std::filesystem::remove(archive);
  testing::ProcessResult next = run({"backup", "create", "--force"});
  EXPECT_EQ(next.exitStatus, 0) << next.err;
  EXPECT_THAT(archives(), SizeIs(1));
  expectEverythingRunsAgain();
}

// Stop signals at every step of a Community backup. RabbitMQ is replaced by
// an idle process, as its start and stop would make the many restarts of
// this table too slow.
class BackupInterruptSim : public BackupSimBase {
 protected:
  static void SetUpTestSuite() {
    bringUp("backupintr", {"--profile", "full", "--stub", "message-queue"});
  }
};

TEST_F(BackupInterruptSim, AStopSignalAtEachStepLeavesNothingStoppedOrFrozen) {
  const std::string project = sim().project();
  testing::TempDir bundles;
  auto signalAt = [](std::vector<std::string> rule, const char* signal) {
    rule.insert(rule.end(), {"--signal-caller", signal, "--hang"});
    return rule;
  };
  const std::vector<std::string> dump = {
      "exec", "--service", "database", "--prefix", "neo4j-admin database dump"};
  const Interruption cases[] = {
      {"the pause before a Community backup",
       {},
       {SIGINT, "Waiting 10 seconds to allow the user to abort"},
       {"backup", "create", "--force"},
       {{"KORVALEN_TEST_BACKUP_COMMUNITY_PAUSE", "5m"}}},
      {"the wait for running tasks",
       {},
       {SIGTERM, "Waiting for them to complete"},
       {"backup", "create"}},
      {"the service stop",
       {signalAt({"docker", "--prefix",
                  "compose -p " + project + " stop task-manager"},
                 "HUP")}},
      {"the wait for the watchdog",
       {signalAt({"exec", "--service", "database", "--prefix",
                  "test -f /tmp/korvalenops/neo4j_watchdog.ready"},
                 "INT")}},
      {"the wait for the freeze",
       {signalAt({"exec", "--service", "database", "--contains", "/status",
                  "--times", "1"},
                 "TERM")}},
      {"the Neo4j dump", {signalAt(dump, "HUP")}},
      {"the copy of the dump",
       {signalAt(
           {"docker", "--contains", "cp database:/tmp/korvalenops/neo4j.dump"},
           "INT")}},
      {"pg_dump",
       {signalAt({"exec", "--service", "task-manager-db", "--contains",
                  "pg_dump -Fc"},
                 "TERM")}},
      // A dump of a gigabyte (sparse) keeps the packing busy long enough
      // for the signal to land in it.
      {"packing",
       {{"file", "database", "/tmp/korvalenops/neo4j.dump", "--sparse", "1G"},
        {"exec", "--service", "database", "--prefix",
         "neo4j-admin database dump", "--exit", "0"}},
       {SIGHUP, "Creating backup archive..."}},
      {"the dump, in a bundle with a backup",
       {signalAt(dump, "INT")},
       {},
       {"create", "--include-backup", "--output-dir", bundles.path()}},
  };
  ASSERT_TRUE(sim()
                  .simctl({"tasks", project, "add", "--title", "long import",
                           "--state", "RUNNING"})
                  .error.ok());
  for (const Interruption& c : cases) {
    expectCleanInterruption(c);
    // Only the wait for running tasks looks at them.
    if (c.args.size() == 2) {
      ASSERT_TRUE(sim().simctl({"tasks", project, "clear"}).error.ok());
    }
  }
  EXPECT_THAT(testing::filesIn(bundles.path()), IsEmpty())
      << "an interrupted bundle run leaves nothing in its output directory";
}

// A second signal while the clean-up runs does not skip it: the operator is
// told what is going on, and the services come back all the same.
TEST_F(BackupInterruptSim,
       ASecondSignalDuringTheCleanupIsToldAndDoesNotSkipIt) {
  fault({"exec", "--service", "database", "--prefix",
         "neo4j-admin database dump", "--signal-caller", "INT", "--hang"});
  fault({"exec", "--service", "database", "--prefix",
         "rm -f /tmp/korvalenops/neo4j.dump", "--run", "--exit", "0",
         "--signal-caller", "TERM"});
  const int neo4j = neo4jPid();
  sim().clearInvocations();
  testing::ProcessResult result = run({"backup", "create", "--force"});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_THAT(result.err, HasSubstr("backup interrupted"));
  EXPECT_THAT(result.err, HasSubstr("starting the stopped services again"));
  EXPECT_THAT(result.err, HasSubstr("a third signal would leave them stopped"));
  EXPECT_THAT(result.err, Not(HasSubstr("Clean-up given up")));
  EXPECT_EQ(composeVerbs(sim().invocations(), "start", sim().project()),
            kStartOrder);
  EXPECT_NE(processState(neo4j), 'T') << "Neo4j left frozen";
  EXPECT_THAT(testing::filesIn(tmp_.path()), IsEmpty());
  expectEverythingRunsAgain();
}

class BackupEnterpriseSim : public BackupSimBase {
 protected:
  static void SetUpTestSuite() {
    bringUp("backupent", {"--profile", "minimal", "--edition", "enterprise"});
  }
};

TEST_F(BackupEnterpriseSim, OnlineBackupStopsNothing) {
  sim().clearInvocations();
  testing::ProcessResult result = run({"backup", "create", "--force"});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_THAT(result.err,
              HasSubstr("Backing up Neo4j database (Enterprise Edition "
                        "online backup)..."));
  EXPECT_THAT(composeVerbs(sim().invocations(), "stop"), IsEmpty());
  ASSERT_THAT(archives(), SizeIs(1));
  std::set<std::string> names;
  for (const testing::ArchivedEntry& entry :
       testing::readArchive(archives()[0])) {
    names.insert(entry.name);
  }
  bool backupFile = false;
  for (const std::string& name : names) {
    if (name.starts_with("backup/database/") && name.ends_with(".backup")) {
      backupFile = true;
    }
  }
  EXPECT_TRUE(backupFile) << ::testing::PrintToString(names);
  EXPECT_EQ(run({"backup", "verify", archives()[0]}).exitStatus, 0);
  CommandOutput workDir =
      sim().simctl({"path", sim().project(), "database", "/tmp"});
  EXPECT_FALSE(testing::pathExists(trimSpace(workDir.output) + "/korvalenops"))
      << "the online backup's work directory is removed";
}

// Each backup prunes the directory to the two newest: after three runs the
// first is gone, by the retention step of the third, and nothing else is.
TEST_F(BackupEnterpriseSim, RetentionCountKeepsTheTwoNewest) {
  std::vector<std::string> made;
  for (int i = 0; i < 3; ++i) {
    testing::ProcessResult result =
        run({"backup", "create", "--force", "--retention-count", "2"});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    for (const std::string& archive : archives()) {
      if (std::find(made.begin(), made.end(), archive) == made.end()) {
        made.push_back(archive);
      }
    }
    ASSERT_THAT(made, SizeIs(i + 1));
    EXPECT_THAT(result.err,
                HasSubstr("Applying retention policy (days: 0, count: 2) to 1 "
                          "location(s)"));
    if (i == 2) {
      EXPECT_THAT(result.err,
                  HasSubstr("Pruned backup " +
                            std::filesystem::path(made[0]).filename().string() +
                            " from local:" + backups_.path()));
    }
  }
  EXPECT_EQ(archives(), (std::vector<std::string>{made[1], made[2]}));
  for (const std::string& archive : archives()) {
    EXPECT_EQ(run({"backup", "verify", archive}).exitStatus, 0) << archive;
  }
}

// Every name of the coming minute is taken, plain or encrypted: the backup
// takes the first free second after them, keeps the name pattern (and its
// backup_id with it), and replaces nothing.
TEST_F(BackupEnterpriseSim, ATakenArchiveNameIsNeverReplaced) {
  auto nameAt = [](std::chrono::system_clock::time_point time) {
    const std::time_t t = std::chrono::system_clock::to_time_t(time);
    std::tm fields{};
    ::gmtime_r(&t, &fields);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &fields);
    return std::string("korvalen_backup_") + stamp;
  };
  const auto start = std::chrono::system_clock::now();
  std::vector<std::string> taken;
  for (int second = 0; second < 60; ++second) {
    const std::string name = nameAt(start + std::chrono::seconds(second)) +
                             (second % 2 == 0 ? ".tar.gz" : ".tar.gz.enc");
    testing::writeTestFile(backups_.join(name), "earlier backup");
    taken.push_back(name);
  }
  const std::string expected = nameAt(start + std::chrono::seconds(60));

  testing::ProcessResult result =
      runWith({"backup", "create", "--force"}, {{"TZ", "UTC0"}});

  ASSERT_EQ(result.exitStatus, 0) << result.err;
  for (const std::string& name : taken) {
    EXPECT_EQ(testing::readTestFile(backups_.join(name)), "earlier backup")
        << name;
  }
  ASSERT_TRUE(testing::pathExists(backups_.join(expected + ".tar.gz")))
      << ::testing::PrintToString(testing::filesIn(backups_.path()));
  EXPECT_THAT(archives(), SizeIs(61));
  testing::ProcessResult verified =
      run({"backup", "verify", backups_.join(expected + ".tar.gz")});
  EXPECT_EQ(verified.exitStatus, 0) << verified.err;
  EXPECT_THAT(verified.err, HasSubstr("backup_id=" + expected));
}

// An encrypted backup replaces its archive with the .enc file, which the
// tool's own commands check and decrypt with the key pair keygen made.
TEST_F(BackupEnterpriseSim, AnEncryptedBackupDecryptsAndVerifies) {
  testing::TempDir keys;
  testing::ProcessResult keygen =
      run({"backup", "keygen", keys.join("recipient.pem")});
  ASSERT_EQ(keygen.exitStatus, 0) << keygen.err;
  testing::writeTestFile(keys.join("recipient.pub"), keygen.out);

  testing::ProcessResult result =
      run({"backup", "create", "--force", "--encryption-key",
           keys.join("recipient.pub")});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_THAT(result.err, HasSubstr("Encrypting backup archive..."));
  ASSERT_THAT(archives(), SizeIs(1)) << "the plain archive is removed";
  const std::string encrypted = archives()[0];
  EXPECT_TRUE(encrypted.ends_with(".tar.gz.enc")) << encrypted;
  EXPECT_THAT(result.err,
              HasSubstr("filename=" +
                        std::filesystem::path(encrypted).filename().string()));
  EXPECT_EQ(
      std::filesystem::status(encrypted).permissions() &
          std::filesystem::perms::all,
      std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_THAT(result.err + keygen.err, Not(HasSubstr("PRIVATE KEY")));

  testing::ProcessResult refused = run({"backup", "verify", encrypted});
  EXPECT_EQ(refused.exitStatus, 1);
  EXPECT_THAT(refused.err, HasSubstr("--key"));
  testing::ProcessResult verified =
      run({"backup", "verify", encrypted, "--key", keys.join("recipient.pem")});
  EXPECT_EQ(verified.exitStatus, 0) << verified.err;
  EXPECT_THAT(verified.err, HasSubstr("Backup verified"));
  EXPECT_THAT(testing::filesIn(tmp_.path()), IsEmpty())
      << "the decrypted copy of the check is removed";

  const std::string plain = keys.join("backup.tar.gz");
  testing::ProcessResult decrypted =
      run({"backup", "decrypt", encrypted, "--key", keys.join("recipient.pem"),
           "--out", plain});
  ASSERT_EQ(decrypted.exitStatus, 0) << decrypted.err;
  EXPECT_EQ(run({"backup", "verify", plain}).exitStatus, 0);
  std::string metadata;
  for (const testing::ArchivedEntry& entry : testing::readArchive(plain)) {
    if (entry.name == "backup/backup_information.json")
      metadata = entry.content;
  }
  EXPECT_EQ(nlohmann::json::parse(metadata).value("encrypted", false), true);
  testing::ProcessResult again =
      run({"backup", "decrypt", encrypted, "--key", keys.join("recipient.pem"),
           "--out", plain});
  EXPECT_EQ(again.exitStatus, 1) << "an existing file is never replaced";
}

TEST_F(BackupEnterpriseSim,
       UploadToS3KeepsOrDeletesTheLocalFileAndListsTheBucket) {
  testing::S3Peer& peer = testing::S3Peer::shared();
  const std::vector<std::string> s3 = {
      "--s3-bucket", testing::S3Peer::kBucket, "--s3-prefix",
      "sim/",        "--s3-endpoint",          peer.endpoint()};
  auto withS3 = [&s3](std::vector<std::string> args) {
    args.insert(args.end(), s3.begin(), s3.end());
    return args;
  };
  const std::map<std::string, std::string> credentials = {
      {"AWS_ACCESS_KEY_ID", testing::S3Peer::kAccessKey},
      {"AWS_SECRET_ACCESS_KEY", testing::S3Peer::kSecretKey},
      {"AWS_EC2_METADATA_DISABLED", "true"}};

  // Refused before the deployment is looked at.
  sim().clearInvocations();
  testing::ProcessResult refused =
      runWith({"backup", "create", "--force", "--upload-s3"}, credentials);
  EXPECT_EQ(refused.exitStatus, 1);
  EXPECT_THAT(refused.err,
              HasSubstr("S3 bucket is required when S3 upload/download is "
                        "enabled (use --s3-bucket or KORVALEN_S3_BUCKET)"));
  EXPECT_THAT(sim().invocations(), IsEmpty());

  testing::ProcessResult kept = runWith(
      withS3({"backup", "create", "--force", "--upload-s3", "--keep-local"}),
      credentials);
  ASSERT_EQ(kept.exitStatus, 0) << kept.err;
  ASSERT_THAT(archives(), SizeIs(1));
  const std::string name = std::filesystem::path(archives()[0]).filename();
  EXPECT_THAT(kept.err,
              HasSubstr("Backup uploaded to: s3://korvalen-test/sim/" + name));
  EXPECT_EQ(peer.objectBytes("sim/" + name),
            testing::readTestFile(archives()[0]));

  // Without --keep-local (the variable's way) the local file goes.
  std::map<std::string, std::string> deleting = credentials;
  deleting["KORVALEN_UPLOAD_S3"] = "true";
  testing::ProcessResult moved =
      runWith(withS3({"backup", "create", "--force"}), deleting);
  ASSERT_EQ(moved.exitStatus, 0) << moved.err;
  EXPECT_THAT(archives(), SizeIs(1));
  EXPECT_THAT(moved.err, HasSubstr("Local backup file deleted: "));
  std::vector<std::string> stored = peer.keys("sim/");
  ASSERT_THAT(stored, SizeIs(2));

  testing::ProcessResult listed =
      runWith(withS3({"backup", "list"}), credentials);
  ASSERT_EQ(listed.exitStatus, 0) << listed.err;
  EXPECT_THAT(listed.err, HasSubstr("Backups in s3://korvalen-test/sim:"));
  for (const std::string& key : stored) {
    EXPECT_THAT(listed.out, HasSubstr(key.substr(4) + "\n"));
  }
}

// The S3 options and credentials of the tests' S3 peer, under `prefix`.
std::vector<std::string> withPeer(std::vector<std::string> args,
                                  const std::string& prefix) {
  args.insert(args.end(),
              {"--s3-bucket", testing::S3Peer::kBucket, "--s3-prefix", prefix,
               "--s3-endpoint", testing::S3Peer::shared().endpoint()});
  return args;
}

std::map<std::string, std::string> peerCredentials(
    const std::string& secret = testing::S3Peer::kSecretKey) {
  return {{"AWS_ACCESS_KEY_ID", testing::S3Peer::kAccessKey},
          {"AWS_SECRET_ACCESS_KEY", secret},
          {"AWS_EC2_METADATA_DISABLED", "true"}};
}

// The archive name in the log's "Backup uploaded to: s3://bucket/prefix..."
// line, or "" without one.
std::string uploadedName(const std::string& log, const std::string& prefix) {
  const std::string lead = "Backup uploaded to: s3://" +
                           std::string(testing::S3Peer::kBucket) + "/" + prefix;
  const std::size_t at = log.find(lead);
  if (at == std::string::npos) return "";
  std::size_t end = at + lead.size();
  while (end < log.size() &&
         (std::isalnum(static_cast<unsigned char>(log[end])) ||
          log[end] == '_' || log[end] == '.')) {
    ++end;
  }
  return log.substr(at + lead.size(), end - at - lead.size());
}

// The other implementation of the format: decrypts `encrypted` with the
// private key into `out`.
testing::ProcessResult decryptIndependently(const std::string& privateKey,
                                            const std::string& encrypted,
                                            const std::string& out) {
  testing::ProcessRequest request;
  request.program = "/usr/bin/python3";
  request.args = {
      "-B",
      std::string(KORVALEN_SOURCE_DIR) + "/tests/python/backup_decryptor.py",
      "decrypt",
      privateKey,
      KORVALEN_ENCRYPTION_LABEL,
      encrypted,
      out};
  return testing::runProcess(request);
}

// Three encrypted backups uploaded with a count of two leave the two newest
// in the bucket (and, kept, in the directory): what the bucket holds is
// what the tool, and an implementation that shares no code with it, turn
// back into the same verified archive.
TEST_F(BackupEnterpriseSim, EncryptedUploadsPrunedToTheTwoNewestDecryptAgain) {
  testing::TempDir keys;
  testing::ProcessResult keygen =
      run({"backup", "keygen", keys.join("recipient.pem")});
  ASSERT_EQ(keygen.exitStatus, 0) << keygen.err;
  testing::writeTestFile(keys.join("recipient.pub"), keygen.out);
  testing::S3Peer& peer = testing::S3Peer::shared();
  const struct {
    std::string prefix;
    bool keepLocal;
  } cases[] = {{"done-moved/", false}, {"done-kept/", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefix);
    for (const std::string& archive : archives()) {
      std::filesystem::remove(archive);
    }
    std::vector<std::string> args = {"backup",
                                     "create",
                                     "--force",
                                     "--encryption-key",
                                     keys.join("recipient.pub"),
                                     "--upload-s3",
                                     "--retention-count",
                                     "2"};
    if (c.keepLocal) args.push_back("--keep-local");
    std::vector<std::string> uploaded;
    for (int i = 0; i < 3; ++i) {
      testing::ProcessResult result =
          runWith(withPeer(args, c.prefix), peerCredentials());
      ASSERT_EQ(result.exitStatus, 0) << result.err;
      uploaded.push_back(uploadedName(result.err, c.prefix));
      ASSERT_TRUE(uploaded.back().ends_with(".tar.gz.enc")) << result.err;
      EXPECT_THAT(result.err,
                  HasSubstr("Applying retention policy (days: 0, count: 2) to "
                            "2 location(s)"));
    }
    ASSERT_TRUE(std::is_sorted(uploaded.begin(), uploaded.end()));
    EXPECT_THAT(peer.keys(c.prefix),
                ElementsAre(c.prefix + uploaded[1], c.prefix + uploaded[2]));
    std::vector<std::string> local;
    for (const std::string& archive : archives()) {
      local.push_back(std::filesystem::path(archive).filename());
    }
    if (c.keepLocal) {
      EXPECT_THAT(local, ElementsAre(uploaded[1], uploaded[2]));
    } else {
      EXPECT_THAT(local, IsEmpty());
    }

    for (const std::string& name : {uploaded[1], uploaded[2]}) {
      SCOPED_TRACE(name);
      testing::TempDir work;
      const std::string object = work.join(name);
      testing::ProcessResult got = peer.tool({"get", c.prefix + name, object});
      ASSERT_EQ(got.exitStatus, 0) << got.err;
      if (c.keepLocal) {
        EXPECT_EQ(testing::readTestFile(object),
                  testing::readTestFile(backups_.join(name)));
      }
      const std::string plain = work.join("plain.tar.gz");
      testing::ProcessResult decrypted =
          run({"backup", "decrypt", object, "--key", keys.join("recipient.pem"),
               "--out", plain});
      ASSERT_EQ(decrypted.exitStatus, 0) << decrypted.err;
      testing::ProcessResult verified = run({"backup", "verify", plain});
      EXPECT_EQ(verified.exitStatus, 0) << verified.err;
      EXPECT_THAT(verified.err,
                  HasSubstr("backup_id=" + name.substr(0, name.find('.'))));
      testing::ProcessResult independent = decryptIndependently(
          keys.join("recipient.pem"), object, work.join("independent"));
      ASSERT_EQ(independent.exitStatus, 0) << independent.err;
      EXPECT_EQ(testing::readTestFile(work.join("independent")),
                testing::readTestFile(plain));
    }
  }
}

// `backup prune` over the real S3 server, with objects boto3 put there:
// only backup archive names directly under the prefix count and are ever
// deleted; the dry run deletes nothing.
TEST_F(BackupEnterpriseSim, PruneDeletesOnlyDirectBackupNamesFromTheBucket) {
  const std::string prefix = "prune/";
  const std::vector<std::string> backupsStored = {
      "korvalen_backup_20261101_010000.tar.gz",
      "korvalen_backup_20261102_010000.tar.gz.enc",
      "korvalen_backup_20261103_010000.tar.gz"};
  const std::vector<std::string> others = {
      "korvalen_backup_20261001_010000.tar.gz.part", "notes.txt",
      "korvalen_backup_2026.tar.gz",
      "older/korvalen_backup_20250101_010000.tar.gz",
      "older/korvalen_backup_20250102_010000.tar.gz"};
  testing::TempDir source;
  testing::writeTestFile(source.join("object"), "stored by boto3");
  std::vector<std::string> all;
  for (const auto* names : {&backupsStored, &others}) {
    for (const std::string& name : *names) {
      testing::ProcessResult put = testing::S3Peer::shared().tool(
          {"put", prefix + name, source.join("object")});
      ASSERT_EQ(put.exitStatus, 0) << put.err;
      all.push_back(prefix + name);
    }
  }
  std::sort(all.begin(), all.end());
  const std::vector<std::string> prune = {"backup", "prune",
                                          "--retention-count", "1"};

  std::vector<std::string> dry = prune;
  dry.push_back("--dry-run");
  testing::ProcessResult planned =
      runWith(withPeer(dry, prefix), peerCredentials());
  ASSERT_EQ(planned.exitStatus, 0) << planned.err;
  for (const std::string& name : {backupsStored[0], backupsStored[1]}) {
    EXPECT_THAT(planned.err, HasSubstr("Would prune backup " + name +
                                       " from s3://korvalen-test/prune"));
  }
  EXPECT_THAT(planned.err, HasSubstr("Retention at s3://korvalen-test/prune: "
                                     "1 backup(s) kept, 2 candidate(s)"));
  EXPECT_EQ(testing::S3Peer::shared().keys(prefix), all);

  testing::ProcessResult pruned =
      runWith(withPeer(prune, prefix), peerCredentials());
  ASSERT_EQ(pruned.exitStatus, 0) << pruned.err;
  std::vector<std::string> left;
  for (const std::string& key : all) {
    if (key != prefix + backupsStored[0] && key != prefix + backupsStored[1]) {
      left.push_back(key);
    }
  }
  EXPECT_EQ(testing::S3Peer::shared().keys(prefix), left);
}

// A location that cannot be listed fails the command, naming it, and the
// other location is pruned all the same.
TEST_F(BackupEnterpriseSim, AListingFailureAtOneLocationStillPrunesTheOther) {
  const std::vector<std::string> names = {
      "korvalen_backup_20261101_010000.tar.gz",
      "korvalen_backup_20261102_010000.tar.gz",
      "korvalen_backup_20261103_010000.tar.gz"};
  testing::TempDir source;
  testing::writeTestFile(source.join("object"), "backup");
  const std::string notADirectory = source.join("object");
  const struct {
    const char* what;
    std::string prefix;
    std::string secret;
    std::string backupDir;  // empty: the test's backup directory
    std::string failedAt;
    std::string reason;
  } cases[] = {
      {"a wrong S3 secret", "failing-s3/", "not-the-secret", "",
       "retention failed at s3://korvalen-test/failing-s3",
       "SignatureDoesNotMatch"},
      {"a backup directory that is a file", "failing-local/",
       testing::S3Peer::kSecretKey, notADirectory,
       "retention failed at local:" + notADirectory,
       "failed to list backups in " + notADirectory},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& name : names) {
      testing::writeTestFile(backups_.join(name), "backup");
      testing::ProcessResult put = testing::S3Peer::shared().tool(
          {"put", c.prefix + name, source.join("object")});
      ASSERT_EQ(put.exitStatus, 0) << put.err;
    }
    std::map<std::string, std::string> changed = peerCredentials(c.secret);
    if (!c.backupDir.empty()) changed["KORVALEN_BACKUP_DIR"] = c.backupDir;

    testing::ProcessResult result = runWith(
        withPeer({"backup", "prune", "--retention-count", "1"}, c.prefix),
        changed);

    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_THAT(result.err, HasSubstr(c.failedAt));
    EXPECT_THAT(result.err, HasSubstr(c.reason));
    const std::vector<std::string> stored =
        testing::S3Peer::shared().keys(c.prefix);
    if (c.backupDir.empty()) {
      EXPECT_THAT(testing::filesIn(backups_.path()), ElementsAre(names[2]));
      EXPECT_THAT(stored, SizeIs(3)) << "nothing deleted where nothing listed";
    } else {
      EXPECT_THAT(stored, ElementsAre(c.prefix + names[2]));
      EXPECT_THAT(testing::filesIn(backups_.path()), SizeIs(3));
    }
    for (const std::string& name : testing::filesIn(backups_.path())) {
      std::filesystem::remove(backups_.join(name));
    }
  }
}

TEST_F(BackupEnterpriseSim, AStopSignalAtEachStepLeavesNoWorkFilesBehind) {
  auto signalAt = [](std::vector<std::string> rule, const char* signal) {
    rule.insert(rule.end(), {"--signal-caller", signal, "--hang"});
    return rule;
  };
  const Interruption cases[] = {
      {"the online backup",
       {signalAt({"exec", "--service", "database", "--prefix",
                  "neo4j-admin database backup"},
                 "INT")}},
      {"the copy of the backup",
       {signalAt({"docker", "--contains", "cp database:/tmp/korvalenops"},
                 "TERM")}},
      {"pg_dump",
       {signalAt({"exec", "--service", "task-manager-db", "--contains",
                  "pg_dump -Fc"},
                 "HUP")}},
      {"packing",
       {{"file", "database", "/tmp/korvalenops/filler", "--sparse", "1G"}},
       {SIGINT, "Creating backup archive..."}},
  };
  for (const Interruption& c : cases) {
    expectCleanInterruption(c);
    CommandOutput tmp =
        sim().simctl({"path", sim().project(), "database", "/tmp"});
    EXPECT_FALSE(testing::pathExists(trimSpace(tmp.output) + "/korvalenops"))
        << c.step << ": the online backup's work directory is removed";
    EXPECT_THAT(stoppedServices(), IsEmpty());
  }
}

// A marker in the database container whose run is gone: one left by this
// machine (its process no longer exists) is taken over with a warning; one
// of another machine cannot be checked from here and refuses the backup,
// saying how to clear it.
TEST_F(BackupEnterpriseSim, AStaleMarkerOfThisMachineIsTakenOverOnlyThat) {
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  const pid_t gone = ::fork();
  ASSERT_GE(gone, 0);
  if (gone == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  const std::string marker = databasePath("/tmp/korvalenops.backup.owner");
  const struct {
    const char* what;
    std::string owner;
    bool takenOver;
  } cases[] = {
      {"another machine's run",
       "host=ops-laptop pid=4242 started=2026-12-01T03:00:00Z", false},
      {"a gone run of this machine",
       "host=" + std::string(host) + " pid=" + std::to_string(gone) +
           " started=2026-12-01T03:00:00Z",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& archive : archives()) {
      std::filesystem::remove(archive);
    }
    testing::writeTestFile(marker, c.owner + "\n");

    testing::ProcessResult result = run({"backup", "create", "--force"});

    if (c.takenOver) {
      EXPECT_EQ(result.exitStatus, 0) << result.err;
      EXPECT_THAT(result.err, HasSubstr("Taking over the backup marker"));
      EXPECT_THAT(archives(), SizeIs(1));
      EXPECT_FALSE(testing::pathExists(marker));
    } else {
      EXPECT_EQ(result.exitStatus, 1);
      EXPECT_THAT(result.err,
                  HasSubstr("(host \"ops-laptop\", pid 4242, started "
                            "\"2026-12-01T03:00:00Z\"), as the marker "
                            "/tmp/korvalenops.backup.owner in the database "
                            "container says; if that run is gone, remove the "
                            "marker: docker compose -p backupent exec "
                            "database rm -f /tmp/korvalenops.backup.owner"));
      EXPECT_THAT(archives(), IsEmpty());
      EXPECT_EQ(testing::readTestFile(marker), c.owner + "\n");
    }
    std::filesystem::remove(marker);
  }
}

}  // namespace backup_sim_test
}  // namespace korvalen
