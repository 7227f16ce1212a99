/*
 * Tests the Neo4j procedures against scripted docker compose calls: edition parsing and defaults,
 * the cypher-shell command, watchdog binary choice, database name checks, the Prefect pagination
 * limit and the Community stop protocol. The stop tests record every command sent to the database
 * service. They check what was sent, what was never sent, and the exact errors and log lines. One
 * test also runs the watchdog kill script against real child processes: it must end only a process
 * whose command line is the watchdog's path.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "backup/neo4j_backup.h"
#include "backup/neo4j_edition.h"
#include "backup/neo4j_stop.h"
#include "backup/task_quiescing.h"
#include "embedded/watchdog_executables.h"
#include "support/log_capture.h"
#include "support/run_process.h"
#include "support/scripted_ops.h"
#include "support/test_files.h"

namespace korvalen {
namespace neo4j_procedures_test {

using testing::composeExec;
using ::testing::ElementsAre;
using testing::exitsWith;
using ::testing::HasSubstr;
using testing::Reply;

TEST(Neo4jEdition, TheLastNonEmptyLineWithoutQuotes) {
  const struct {
    const char* output;
    const char* edition;  // empty: fails
  } cases[] = {
      {"edition\n\"community\"\n", "community"},
      {"edition\n\"Enterprise\"\n\n  \n", "enterprise"},
      {"\"community\"", "community"},
      {"\n \n", ""},
  };
  for (const auto& c : cases) {
    Expected<std::string> edition = extractNeo4jEdition(c.output);
    // An empty expected edition marks the failing case; output of only blank lines trims to
    // nothing, so the message ends after the colon.
    if (*c.edition == '\0') {
      EXPECT_EQ(edition.error().message(),
                "unable to parse neo4j edition from output: ");
    } else {
      EXPECT_EQ(edition.value(), c.edition) << c.output;
    }
  }
}

// A failed lookup leaves every field at its default, and logging it gives exactly one warning
// naming the purpose.
TEST(Neo4jEdition, AFailedDetectionMeansCommunity) {
  testing::LogCapture log;
  Neo4jEditionInfo info =
      newNeo4jEditionInfo(Expected<std::string>(makeError("refused")));
  EXPECT_EQ(info.edition, Neo4jEdition::Community);
  EXPECT_EQ(info.name, "community");
  EXPECT_FALSE(info.isDetected);
  info.logDetection("backup");
  EXPECT_THAT(log.messages("warning"),
              ElementsAre("Could not determine Neo4j edition during backup; "
                          "defaulting to community workflow"));
}

// Case is folded. A name other than community and enterprise is kept as Unknown but still counts
// as detected.
TEST(Neo4jEdition, TheNamedEditionDecidesAndIsKeptForTheMetadata) {
  struct {
    const char* detected;
    Neo4jEdition edition;
    const char* name;
  } cases[] = {
      {"community", Neo4jEdition::Community, "community"},
      {"ENTERPRISE", Neo4jEdition::Enterprise, "enterprise"},
      {"Aura", Neo4jEdition::Unknown, "aura"},
  };
  for (const auto& c : cases) {
    Neo4jEditionInfo info =
        newNeo4jEditionInfo(Expected<std::string>(c.detected));
    EXPECT_EQ(info.edition, c.edition) << c.detected;
    EXPECT_EQ(info.name, c.name);
    EXPECT_TRUE(info.isDetected);
  }
}

// The password appears only in secretEnv, and the plain env stays empty.
TEST(Neo4jEdition, ThePasswordNeverReachesTheCommandLine) {
  Configuration config;
  config.neo4jUsername = "neo4j";
  config.neo4jPassword = "hunter2";
  CypherCall call = cypherShell(config, "system", "RETURN 1");
  EXPECT_THAT(call.command,
              ElementsAre("cypher-shell", "-u", "neo4j", "-d", "system",
                          "--format", "plain", "RETURN 1"));
  EXPECT_EQ(call.options.secretEnv.at("NEO4J_PASSWORD"), "hunter2");
  EXPECT_TRUE(call.options.env.empty());
}

// Both spellings of each architecture are accepted, AMD64 in upper case too; any other machine
// name fails and is named in the message.
TEST(WatchdogBinary, ChosenByTheContainersArchitecture) {
  EXPECT_EQ(selectWatchdogBinary("x86_64").value(),
            watchdogExecutable(WatchdogArchitecture::kAmd64));
  EXPECT_EQ(selectWatchdogBinary("AMD64").value(),
            watchdogExecutable(WatchdogArchitecture::kAmd64));
  EXPECT_EQ(selectWatchdogBinary("aarch64").value(),
            watchdogExecutable(WatchdogArchitecture::kArm64));
  EXPECT_EQ(selectWatchdogBinary("arm64").value(),
            watchdogExecutable(WatchdogArchitecture::kArm64));
  EXPECT_EQ(selectWatchdogBinary("armv7l").error().message(),
            "unsupported architecture for watchdog: armv7l");
}

// The name makes the dump's local and container paths and is an argument
// of neo4j-admin.
TEST(Neo4jDatabaseName, OnlyOnePathComponentThatIsNoOption) {
  // A hyphen inside the name, and dots that are not the whole name, are accepted.
  for (const char* fine : {"neo4j", "graph.db", "my-graph", "..neo4j"}) {
    EXPECT_TRUE(checkNeo4jDatabaseName(fine).ok()) << fine;
  }
  const struct {
    std::string name;
    const char* error;
  } refused[] = {
      {"../../etc/cron.d/x",
       "invalid Neo4j database name (KORVALEN_DB_DATABASE): unsafe file name "
       "\"../../etc/cron.d/x\": holds a \"/\""},
      {"..", "unsafe file name \"..\": names a directory itself"},
      {"", "unsafe file name \"\": empty"},
      {std::string("neo4j\0x", 7), "\"neo4j\\x00x\": holds a NUL byte"},
      {"neo4j\n/x", "\"neo4j\\n/x\": holds a \"/\""},
      {"--to-path=/", "\"--to-path=/\": holds a \"/\""},
      {"--verbose",
       "\"--verbose\" starts with \"-\" and would be read as an option"},
  };
  // Most cases match only the message's tail; the first checks the full prefix. A name with a
  // slash and a leading dash fails on the slash, since the path check runs first.
  for (const auto& c : refused) {
    Error err = checkNeo4jDatabaseName(c.name);
    ASSERT_FALSE(err.ok()) << c.name;
    EXPECT_THAT(err.message(), HasSubstr(c.error));
  }
}

TEST(PrefectLimits, TheRejectionsNumberAndTheConfiguredDefault) {
  // The number after "less than or equal to" in any line is the limit; zero, or no such phrase,
  // gives none.
  EXPECT_EQ(parsePrefectMaxLimit(
                {"", "422: Invalid limit: must be less than or equal to 100."}),
            100);
  EXPECT_EQ(parsePrefectMaxLimit({"must be less than or equal to 0"}),
            std::nullopt);
  EXPECT_EQ(parsePrefectMaxLimit({"boom"}), std::nullopt);

  const std::vector<std::string> printLimit{
      "sh", "-c", "printf %s \"$PREFECT_API_DEFAULT_LIMIT\""};
  const struct {
    Reply reply;
    std::optional<int> limit;
  } cases[] = {
      {Reply{"50"}, 50},          {Reply{"500"}, 500},
      {Reply{"0"}, std::nullopt}, {Reply{"abc"}, std::nullopt},
      {Reply{""}, std::nullopt},  {exitsWith(1), std::nullopt},
  };
  // Each case starts from fresh scripted ops. The task-manager container's printed default is
  // taken when positive. Zero, non-numeric or empty output, or a failed exec, gives no limit.
  for (const auto& c : cases) {
    testing::ScriptedOps s = testing::makeScriptedOps();
    testing::scriptDockerProject(*s.runner, "kv");
    s.runner->on(composeExec("kv", "task-manager", printLimit), c.reply);
    EXPECT_EQ(discoverPrefectPaginationLimit(*s.ops, Context::background()),
              c.limit)
        << c.reply.output;
  }
}

class Neo4jStopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every fixture test runs against compose project kv, with the backend checked before the
    // catch-all reply is scripted.
    testing::scriptDockerProject(*s_.runner, "kv");
    ASSERT_TRUE(s_.ops->ensureBackend().ok());
    // Anything not scripted otherwise succeeds quietly in the database.
    s_.runner->onPrefix(
        {"docker", "compose", "-p", "kv", "exec", "-T", "database"}, Reply{""});
  }

  // Scripts the reply for one exact command in the database service.
  void in(const std::vector<std::string>& command, Reply reply) {
    s_.runner->on(composeExec("kv", "database", command), std::move(reply));
  }

  bool sent(const std::vector<std::string>& command) const {
    const std::vector<std::string> argv =
        composeExec("kv", "database", command);
    // True when any recorded call has exactly this database-service argument vector.
    for (const testing::Call& call : s_.runner->calls()) {
      if (call.argv == argv) return true;
    }
    return false;
  }

  // The call whose argument vector ends with `tail`, or nullptr.
  std::optional<testing::Call> sentEndingWith(
      const std::vector<std::string>& tail) const {
    // Compares from the back, so the compose and exec words before the command are ignored; the
    // first matching call wins.
    for (const testing::Call& call : s_.runner->calls()) {
      if (call.argv.size() >= tail.size() &&
          std::equal(tail.rbegin(), tail.rend(), call.argv.rbegin())) {
        return call;
      }
    }
    return std::nullopt;
  }

  std::size_t countSent(const std::vector<std::string>& command) const {
    const std::vector<std::string> argv =
        composeExec("kv", "database", command);
    std::size_t count = 0;
    for (const testing::Call& call : s_.runner->calls()) {
      if (call.argv == argv) ++count;
    }
    return count;
  }

  testing::ScriptedOps s_ = testing::makeScriptedOps();
  // Limits of tens of milliseconds make the timeout paths finish quickly. Fields not set here keep
  // BackupTimings' defaults, cleanupAttempts among them.
  BackupTimings fast_{.watchdogReadyLimit = std::chrono::milliseconds(50),
                      .watchdogReadyPoll = std::chrono::milliseconds(10),
                      .neo4jStopLimit = std::chrono::milliseconds(50),
                      .neo4jStopPoll = std::chrono::milliseconds(10),
                      .cleanupRetryPause = std::chrono::milliseconds(1)};
  Context ctx_ = Context::background();
  // Declared after ctx_ and fast_, which it is built from, so the members initialise in the order
  // it needs.
  CleanupGuard cleanup_{ctx_, fast_};
};

// The state line of /proc/PID/status as the Part writes the query: a tab
// character between "State:" and the value, not a backslash and a t.
const std::vector<std::string> kStateOf4711{
    "sh", "-c", "sed -n 's/^State:\t//p' /proc/4711/status"};
// The resume's look at the state, which also tells a process that is gone.
const std::vector<std::string> kResumeStateOf4711{
    "sh", "-c",
    "[ -e \"/proc/$1\" ] || { echo gone; exit 0; }; sed -n "
    "'s/^State:\t//p' \"/proc/$1/status\"",
    "sh", "4711"};

TEST_F(Neo4jStopTest, APidFileMustHoldANeo4jProcessId) {
  const struct {
    Reply reply;
    const char* error;
  } cases[] = {
      {Reply{" 4711\n"}, ""},
      {Reply{"12a"}, "invalid pid \"12a\": not a decimal process id"},
      {Reply{"\n"}, "neo4j pid file is empty"},
      {Reply{"0"}, "invalid pid \"0\": not a Neo4j process id"},
      {Reply{"-5"}, "invalid pid \"-5\": not a decimal process id"},
      {exitsWith(1), "failed to read neo4j pid file: exit status 1"},
  };
  // Each case re-scripts the pid file's reply. Surrounding white space is trimmed, zero and signs
  // are refused, and a failed cat is wrapped with its exit status.
  for (const auto& c : cases) {
    in({"cat", "/var/lib/neo4j/run/neo4j.pid"}, c.reply);
    Expected<std::string> pid = readNeo4jPID(*s_.ops, Context::background());
    if (*c.error == '\0') {
      EXPECT_EQ(pid.value(), "4711");
    } else {
      EXPECT_EQ(pid.error().message(), c.error);
    }
  }
}

// The copy and architecture steps succeed, but the ready file never appears, so the wait times out
// after fast_'s limit.
TEST_F(Neo4jStopTest, AWatchdogThatNeverGetsReadyIsEndedAndNeo4jUntouched) {
  s_.runner->onPrefix({"docker", "compose", "-p", "kv", "cp"}, Reply{""});
  in({"uname", "-m"}, Reply{"x86_64"});
  in({"test", "-f", kWatchdogReadyPath}, exitsWith(1));
  in({"cat", kWatchdogPidPath}, Reply{"321"});
  Error err = stopNeo4jCommunity(*s_.ops, ctx_, cleanup_, "4711", fast_);
  EXPECT_EQ(err.message(),
            "watchdog failed to initialize: timeout waiting for remote file "
            "/tmp/korvalenops/neo4j_watchdog.ready");
  // The watchdog is ended by a call ending with sh, its pid and its path.
  EXPECT_TRUE(sentEndingWith({"sh", "321", kWatchdogPath}))
      << "the watchdog is ended";
  EXPECT_FALSE(sent({"kill", "4711"})) << "Neo4j is never signalled";
}

// The watchdog gives up by itself a minute after the tool would have:
// ready wait and stop wait (0.1 s here), rounded up to whole seconds.
TEST_F(Neo4jStopTest, TheWatchdogIsStartedWithADeadline) {
  s_.runner->onPrefix({"docker", "compose", "-p", "kv", "cp"}, Reply{""});
  in({"uname", "-m"}, Reply{"x86_64"});
  in(kStateOf4711, Reply{"T (stopped)"});
  // The 50 ms ready and 50 ms stop limits make 0.1 s, which rounds up to 1 s; plus a minute, that
  // gives the deadline argument 61.
  ASSERT_TRUE(stopNeo4jCommunity(*s_.ops, ctx_, cleanup_, "4711", fast_).ok());
  std::optional<testing::Call> started =
      sentEndingWith({"sh", kWatchdogPath, kWatchdogReadyPath, "61",
                      kWatchdogLogPath, kWatchdogPidPath});
  ASSERT_TRUE(started);
  // The last six words are sh, the watchdog path, ready file, deadline, log and pid file, so the
  // script comes just before them. In it, $2 and $3 are the ready file and the deadline.
  const std::string script = started->argv[started->argv.size() - 7];
  EXPECT_THAT(script, HasSubstr("--ready-file \"$2\" --deadline \"$3\""));
}

// A stale or planted pid file must not make the tool kill anything but the
// watchdog: the pid is checked here, and the process's command line in the
// container, by the same script that kills it.
TEST_F(Neo4jStopTest, OnlyTheWatchdogItselfIsEnded) {
  s_.runner->onPrefix({"docker", "compose", "-p", "kv", "cp"}, Reply{""});
  in({"uname", "-m"}, Reply{"x86_64"});
  in({"test", "-f", kWatchdogReadyPath}, exitsWith(1));
  // Each planted value must be refused before any kill. The loop checks that no call ends in the
  // kill script's shape: sh, a pid and the watchdog path.
  for (const char* planted : {"1", "0", "-1", "12 13", "$(reboot)", ""}) {
    SCOPED_TRACE(planted);
    in({"cat", kWatchdogPidPath}, Reply{planted});
    s_.runner->clearCalls();
    testing::LogCapture log;
    EXPECT_FALSE(
        stopNeo4jCommunity(*s_.ops, ctx_, cleanup_, "4711", fast_).ok());
    for (const testing::Call& call : s_.runner->calls()) {
      EXPECT_FALSE(call.argv.size() > 3 && call.argv.back() == kWatchdogPath &&
                   call.argv[call.argv.size() - 3] == "sh")
          << "no kill was attempted: " << call.text();
    }
    // One warning per attempt, since the log capture is fresh each round.
    EXPECT_THAT(log.messages("warning"),
                ElementsAre(HasSubstr("Could not find the Neo4j stop "
                                      "watchdog's process to end it")));
  }

  // The script itself, run here against real processes: a process whose
  // command line is the watchdog's path is killed, any other is left alone.
  in({"cat", kWatchdogPidPath}, Reply{"321"});
  s_.runner->clearCalls();
  // A valid pid 321 makes the kill call. Its script sits four words from the end, right after -c,
  // with the pid and path passed as parameters.
  EXPECT_FALSE(stopNeo4jCommunity(*s_.ops, ctx_, cleanup_, "4711", fast_).ok());
  std::optional<testing::Call> ended =
      sentEndingWith({"sh", "321", kWatchdogPath});
  ASSERT_TRUE(ended);
  const std::vector<std::string> argv = ended->argv;
  ASSERT_GE(argv.size(), 6u);
  const std::string script = argv[argv.size() - 4];
  EXPECT_EQ(argv[argv.size() - 5], "-c");
  EXPECT_EQ(script.find("321"), std::string::npos)
      << "values are parameters, not script text";

  testing::TempDir dir;
  const std::string watchdog = dir.join("neo4j_watchdog");
  // A copy of sleep under the watchdog's file name gives a real process whose command line starts
  // with that path.
  std::filesystem::copy_file("/bin/sleep", watchdog);
  for (const bool isWatchdog : {true, false}) {
    SCOPED_TRACE(isWatchdog);
    const std::string program = isWatchdog ? watchdog : "/bin/sleep";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child execs the chosen program for a 30 s sleep; _exit(127) is reached only if exec
    // fails.
    if (child == 0) {
      ::execl(program.c_str(), program.c_str(), "30",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Until the child has exec'd, its command line is still this test's.
    for (int i = 0; i < 500; ++i) {
      // Polls up to 500 times, 10 ms apart, about five seconds in all.
      std::ifstream cmdline("/proc/" + std::to_string(child) + "/cmdline");
      std::string text((std::istreambuf_iterator<char>(cmdline)),
                       std::istreambuf_iterator<char>());
      if (text.starts_with(program + '\0')) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The script gets $1 as the child's pid and $2 as the watchdog path, as in the container.
    testing::ProcessResult ran = testing::runProcess(
        {"/bin/sh",
         {"-c", script, "sh", std::to_string(child), watchdog},
         {},
         ""});
    // Exit 0 and SIGKILL for the watchdog. Exit 3 and an untouched child for plain sleep, which
    // the test then ends with SIGTERM itself.
    EXPECT_EQ(ran.exitStatus, isWatchdog ? 0 : 3) << ran.err;
    int status = 0;
    if (!isWatchdog) ::kill(child, SIGTERM);
    // waitpid reaps the child in both cases, and its ending signal shows whether the script or the
    // test ended it.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), isWatchdog ? SIGKILL : SIGTERM);
  }
}

// Neo4j stays sleeping through the stop wait, so the stop times out after kill was sent. The
// watchdog is then ended and its four files removed. The resume looks but sends no SIGCONT.
TEST_F(Neo4jStopTest, AStopThatNeverFreezesEndsTheWatchdogAndResumesNeo4j) {
  s_.runner->onPrefix({"docker", "compose", "-p", "kv", "cp"}, Reply{""});
  in({"uname", "-m"}, Reply{"aarch64"});
  in({"cat", kWatchdogPidPath}, Reply{"321\n"});
  in(kStateOf4711, Reply{"S (sleeping)"});
  in(kResumeStateOf4711, Reply{"S (sleeping)"});
  testing::LogCapture log;
  Error err = stopNeo4jCommunity(*s_.ops, ctx_, cleanup_, "4711", fast_);
  EXPECT_EQ(err.message(), "timed out waiting for neo4j process 4711 to stop");
  EXPECT_TRUE(sent({"kill", "4711"}));
  EXPECT_TRUE(sentEndingWith({"sh", "321", kWatchdogPath}));
  EXPECT_TRUE(sent({"rm", "-f", kWatchdogPath, kWatchdogReadyPath,
                    kWatchdogLogPath, kWatchdogPidPath}));
  // The resume step looked, and found nothing frozen to let go.
  EXPECT_TRUE(sent(kResumeStateOf4711));
  EXPECT_FALSE(sent({"kill", "-CONT", "4711"}));
}

TEST_F(Neo4jStopTest, TheResumeLooksAtTheStateAndTriesAgain) {
  const struct {
    const char* what;
    Reply state;
    std::vector<Reply> resumes;
    std::size_t signals;
  } cases[] = {
      {"running already: nothing to send", Reply{"S (sleeping)"}, {}, 0},
      {"gone (it finished its exit): nothing to send", Reply{"gone"}, {}, 0},
      {"frozen: one SIGCONT", Reply{"T (stopped)"}, {}, 1},
      {"state unreadable: SIGCONT all the same", exitsWith(2), {}, 1},
      {"the exec carrying SIGCONT killed once",
       Reply{"T (stopped)"},
       {exitsWith(137)},
       2},
  };
  // Each case clears the record, scripts the state and a succeeding SIGCONT, and queues the given
  // failing replies to come first. One exit 137 means one retry, so two signals.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    s_.runner->clearCalls();
    in(kResumeStateOf4711, c.state);
    in({"kill", "-CONT", "4711"}, Reply{""});
    s_.runner->firstOn(composeExec("kv", "database", {"kill", "-CONT", "4711"}),
                       c.resumes);
    // With no earlier error and a successful resume, the result is success.
    EXPECT_TRUE(resumeNeo4j(*s_.ops, cleanup_, "4711", Error()).ok());
    EXPECT_EQ(countSent({"kill", "-CONT", "4711"}), c.signals);
  }
}

// SIGCONT always fails, so it is tried cleanupAttempts times before the error gives the command to
// run by hand.
TEST_F(Neo4jStopTest, AResumeThatKeepsFailingSaysWhatToRunByHand) {
  in(kResumeStateOf4711, Reply{"T (stopped)"});
  in({"kill", "-CONT", "4711"}, exitsWith(1, "no such process"));
  testing::LogCapture log;
  EXPECT_EQ(resumeNeo4j(*s_.ops, cleanup_, "4711", Error()).message(),
            "failed to resume neo4j process: exit status 1; resume it by hand "
            "with: docker compose -p kv exec database kill -CONT 4711");
  EXPECT_EQ(countSent({"kill", "-CONT", "4711"}),
            static_cast<std::size_t>(fast_.cleanupAttempts));
  // The last error log line repeats that command with the pid.
  ASSERT_FALSE(log.messages("error").empty());
  EXPECT_EQ(log.messages("error").back(),
            "Neo4j (pid 4711) is still frozen; resume it by hand with: docker "
            "compose -p kv exec database kill -CONT 4711");

  // An earlier failure stays the result, and says it too.
  const Error earlier = makeError("failed to dump neo4j database");
  // An earlier error stays the result, recognisable by isError, with the hand command added to its
  // message.
  Error err = resumeNeo4j(*s_.ops, cleanup_, "4711", earlier);
  EXPECT_TRUE(isError(err, earlier));
  EXPECT_THAT(err.message(),
              HasSubstr("neo4j is still frozen: resume it by hand with: "
                        "docker compose -p kv exec database kill -CONT 4711"));
}

}  // namespace neo4j_procedures_test
}  // namespace korvalen
