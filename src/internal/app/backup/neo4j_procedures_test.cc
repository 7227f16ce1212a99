#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backup/neo4j_backup.h"
#include "backup/neo4j_edition.h"
#include "backup/neo4j_stop.h"
#include "backup/task_quiescing.h"
#include "embedded/watchdog_executables.h"
#include "support/log_capture.h"
#include "support/scripted_ops.h"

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
    if (*c.edition == '\0') {
      EXPECT_EQ(edition.error().message(),
                "unable to parse neo4j edition from output: ");
    } else {
      EXPECT_EQ(edition.value(), c.edition) << c.output;
    }
  }
}

TEST(Neo4jEdition, AFailedDetectionMeansCommunity) {
  testing::LogCapture log;
  Neo4jEditionInfo info =
      newNeo4jEditionInfo(Expected<std::string>(makeError("refused")));
  EXPECT_EQ(info.edition, "community");
  EXPECT_TRUE(info.isCommunity);
  EXPECT_FALSE(info.isDetected);
  info.logDetection("backup");
  EXPECT_THAT(log.messages("warning"),
              ElementsAre("Could not determine Neo4j edition during backup; "
                          "defaulting to community workflow"));
  Neo4jEditionInfo enterprise =
      newNeo4jEditionInfo(Expected<std::string>("ENTERPRISE"));
  EXPECT_EQ(enterprise.edition, "enterprise");
  EXPECT_FALSE(enterprise.isCommunity);
}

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
  for (const auto& c : refused) {
    Error err = checkNeo4jDatabaseName(c.name);
    ASSERT_FALSE(err.ok()) << c.name;
    EXPECT_THAT(err.message(), HasSubstr(c.error));
  }
}

TEST(PrefectLimits, TheRejectionsNumberAndTheConfiguredDefault) {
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
  for (const auto& c : cases) {
    testing::ScriptedOps s = testing::makeScriptedOps();
    testing::scriptDockerProject(*s.runner, "kv");
    s.runner->on(composeExec("kv", "task-manager", printLimit), c.reply);
    EXPECT_EQ(discoverPrefectPaginationLimit(*s.ops), c.limit)
        << c.reply.output;
  }
}

class Neo4jStopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::scriptDockerProject(*s_.runner, "kv");
    ASSERT_TRUE(s_.ops->ensureBackend().ok());
    // Anything not scripted otherwise succeeds quietly in the database.
    s_.runner->onPrefix(
        {"docker", "compose", "-p", "kv", "exec", "-T", "database"}, Reply{""});
  }

  void in(const std::vector<std::string>& command, Reply reply) {
    s_.runner->on(composeExec("kv", "database", command), std::move(reply));
  }

  bool sent(const std::vector<std::string>& command) const {
    const std::vector<std::string> argv =
        composeExec("kv", "database", command);
    for (const testing::Call& call : s_.runner->calls()) {
      if (call.argv == argv) return true;
    }
    return false;
  }

  testing::ScriptedOps s_ = testing::makeScriptedOps();
  BackupTimings fast_{.watchdogReadyLimit = std::chrono::milliseconds(50),
                      .watchdogReadyPoll = std::chrono::milliseconds(10),
                      .neo4jStopLimit = std::chrono::milliseconds(50),
                      .neo4jStopPoll = std::chrono::milliseconds(10)};
  Context ctx_ = Context::background();
};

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
  for (const auto& c : cases) {
    in({"cat", "/var/lib/neo4j/run/neo4j.pid"}, c.reply);
    Expected<std::string> pid = readNeo4jPID(*s_.ops);
    if (*c.error == '\0') {
      EXPECT_EQ(pid.value(), "4711");
    } else {
      EXPECT_EQ(pid.error().message(), c.error);
    }
  }
}

TEST_F(Neo4jStopTest, AWatchdogThatNeverGetsReadyIsEndedAndNeo4jUntouched) {
  s_.runner->onPrefix({"docker", "compose", "-p", "kv", "cp"}, Reply{""});
  in({"uname", "-m"}, Reply{"x86_64"});
  in({"test", "-f", kWatchdogReadyPath}, exitsWith(1));
  in({"cat", kWatchdogPidPath}, Reply{"321"});
  Error err = stopNeo4jCommunity(*s_.ops, ctx_, "4711", fast_);
  EXPECT_EQ(err.message(),
            "watchdog failed to initialize: timeout waiting for remote file "
            "/tmp/korvalenops/neo4j_watchdog.ready");
  EXPECT_TRUE(sent({"kill", "-KILL", "321"})) << "the watchdog is ended";
  EXPECT_FALSE(sent({"kill", "4711"})) << "Neo4j is never signalled";
}

TEST_F(Neo4jStopTest, AStopThatNeverFreezesEndsTheWatchdogAndResumesNeo4j) {
  s_.runner->onPrefix({"docker", "compose", "-p", "kv", "cp"}, Reply{""});
  in({"uname", "-m"}, Reply{"aarch64"});
  in({"cat", kWatchdogPidPath}, Reply{"321\n"});
  in({"sh", "-c", "sed -n 's/^State:\\t//p' /proc/4711/status"},
     Reply{"S (sleeping)"});
  testing::LogCapture log;
  Error err = stopNeo4jCommunity(*s_.ops, ctx_, "4711", fast_);
  EXPECT_EQ(err.message(), "timed out waiting for neo4j process 4711 to stop");
  EXPECT_TRUE(sent({"kill", "4711"}));
  EXPECT_TRUE(sent({"kill", "-KILL", "321"}));
  EXPECT_TRUE(sent({"kill", "-CONT", "4711"}));
  EXPECT_TRUE(sent({"rm", "-f", kWatchdogPath, kWatchdogReadyPath,
                    kWatchdogLogPath, kWatchdogPidPath}));
}

TEST_F(Neo4jStopTest, AFailedResumeOnlyReplacesSuccess) {
  in({"kill", "-CONT", "4711"}, exitsWith(1, "no such process"));
  testing::LogCapture log;
  EXPECT_EQ(resumeNeo4j(*s_.ops, "4711", Error()).message(),
            "failed to resume neo4j process: exit status 1");
  const Error earlier = makeError("failed to dump neo4j database");
  EXPECT_TRUE(isError(resumeNeo4j(*s_.ops, "4711", earlier), earlier));
  EXPECT_THAT(log.messages("error"),
              ElementsAre(HasSubstr("Failed to send SIGCONT to neo4j (pid "
                                    "4711)"),
                          HasSubstr("Failed to send SIGCONT")));
}

}  // namespace neo4j_procedures_test
}  // namespace korvalen
