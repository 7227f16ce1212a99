// The log, database-log and dump collectors against simulated deployments:
// the real fake-docker CLI, real RabbitMQ and Redis, and the faults of
// tests/sim.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "collect/collect_context.h"
#include "collect/database_logs.h"
#include "collect/service_dumps.h"
#include "collect/service_logs.h"
#include "config/configuration.h"
#include "core/make_directories.h"
#include "env/korvalen_ops.h"
#include "env/text_lines.h"
#include "exec/timeout_error.h"
#include "support/log_capture.h"
#include "support/re2_matchers.h"
#include "support/run_process.h"
#include "support/sim_deployment.h"
#include "support/test_collect_run.h"
#include "support/test_files.h"

namespace korvalen {
namespace service_collectors_sim_test {

using ::testing::_;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Eq;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Matcher;
using ::testing::Not;
using ::testing::SizeIs;
using ::testing::StartsWith;

// One collection run's context over the real facade, selecting the
// simulated Compose project; null when that fails (the test has failed
// then).
std::unique_ptr<testing::TestCollectRun> startRun(CollectOptions options) {
  auto run = std::make_unique<testing::TestCollectRun>(
      testing::TestCollectRun::SelectBackend{}, std::move(options));
  if (!run->ready()) return nullptr;
  return run;
}

// Every file below the bundle root, read whole.
std::string allText(const testing::TestCollectRun& run) {
  std::string text;
  for (const std::string& file : run.files()) text += *run.read(file);
  return text;
}

CollectOptions withLogLines(std::int64_t lines) {
  CollectOptions options;
  options.logLines = lines;
  return options;
}

CollectOptions withQueries() {
  CollectOptions options = withLogLines(100000);
  options.includeQueries = true;
  return options;
}

// Shared by both suites: faults cleared after every test, and a check that
// nothing the deployment keeps secret reached the bundle, the log or an
// error.
class CollectorSimTest : public testing::SimDeploymentTest {
 protected:
  void TearDown() override {
    if (!::testing::Test::IsSkipped() && !::testing::Test::HasFatalFailure()) {
      consumeError(sim().simctl({"fault", sim().project(), "clear"}));
    }
  }

  void fault(const std::vector<std::string>& args) {
    std::vector<std::string> full{"fault", sim().project()};
    full.insert(full.end(), args.begin(), args.end());
    CommandOutput added = sim().simctl(full);
    ASSERT_TRUE(added.error.ok()) << added.error.message() << added.output;
  }

  void expectNoSecretIn(const std::string& what, const std::string& text) {
    for (const std::string& fragment : sim().secretFragments()) {
      EXPECT_THAT(text, Not(HasSubstr(fragment))) << "leaked into " << what;
    }
  }

  void expectNoSecrets(testing::TestCollectRun& run,
                       const testing::LogCapture& log, const Error& err) {
    expectNoSecretIn("the bundle", allText(run));
    std::string lines;
    for (const nlohmann::json& line : log.lines()) lines += line.dump() + "\n";
    expectNoSecretIn("the log", lines);
    expectNoSecretIn("the error", err.message());
  }
};

// ---------------------------------------------------------------------------
// Service and database logs: a quick deployment whose background service
// writes nothing at all.

constexpr const char* kLogProject = "logsim";

class LogCollectionSim : public CollectorSimTest {
 protected:
  static void SetUpTestSuite() {
    bringUp(kLogProject, {"--profile", "bare", "--command",
                          "task-manager-background-svc=sleep infinity"});
  }
};

TEST_F(LogCollectionSim, ScaledWorkerGivesOneFilePerContainerNeverAPrevious) {
  ASSERT_TRUE(
      sim().simctl({"scale", kLogProject, "task-worker", "2"}).error.ok());
  // A crash and restart still leaves Compose without a previous log.
  ASSERT_TRUE(
      sim()
          .simctl({"kill", kLogProject, "task-worker", "--replica", "2"})
          .error.ok());
  auto run = startRun(withLogLines(100000));
  ASSERT_NE(run, nullptr);
  testing::LogCapture log;
  sim().clearInvocations();

  Collector collector = serviceLogCollector("task-worker");
  ASSERT_FALSE(collector.skip(run->cc()).skip);
  Error err = collector.run(run->cc());

  ASSERT_TRUE(err.ok()) << err.message();
  EXPECT_THAT(
      testing::filesIn(run->path("logs/task-worker")),
      ElementsAre("logsim-task-worker-1.log", "logsim-task-worker-2.log"));
  EXPECT_THAT(testing::readFileOrEmpty(
                  run->path("logs/task-worker/logsim-task-worker-1.log")),
              HasSubstr("Worker 'ProcessWorker"));
  std::vector<std::vector<std::string>> logCalls;
  for (const nlohmann::json& call : sim().invocations()) {
    auto argv = call["argv"].get<std::vector<std::string>>();
    if (!argv.empty() && argv[0] == "logs") logCalls.push_back(argv);
  }
  EXPECT_THAT(
      logCalls,
      ElementsAre(
          ElementsAre("logs", "--tail", "100000", "logsim-task-worker-1"),
          ElementsAre("logs", "--tail", "100000", "logsim-task-worker-2")));
  expectNoSecrets(*run, log, err);
}

TEST_F(LogCollectionSim, SeededLogIsCutToTheLastLogLines) {
  ASSERT_TRUE(sim()
                  .simctl({"seed-logs", kLogProject, "cache", "--lines", "50",
                           "--width", "120"})
                  .error.ok());
  auto run = startRun(withLogLines(10));
  ASSERT_NE(run, nullptr);

  ASSERT_TRUE(serviceLogCollector("cache").run(run->cc()).ok());

  std::string text =
      testing::readFileOrEmpty(run->path("logs/cache/logsim-cache-1.log"));
  std::vector<std::string> lines = nonEmptyLines(text);
  ASSERT_THAT(lines, SizeIs(10)) << text;
  for (int i = 0; i < 10; ++i) {
    EXPECT_THAT(lines[i],
                HasSubstr(fmt::format("seeded log line {:07d}", 40 + i)));
  }

  auto whole = startRun(withLogLines(100000));
  ASSERT_NE(whole, nullptr);
  ASSERT_TRUE(serviceLogCollector("cache").run(whole->cc()).ok());
  std::string all =
      testing::readFileOrEmpty(whole->path("logs/cache/logsim-cache-1.log"));
  EXPECT_THAT(all, HasSubstr("seeded log line 0000000"));
  EXPECT_THAT(all, HasSubstr("seeded log line 0000049"));
}

TEST_F(LogCollectionSim, EmptyLogGivesAnEmptyFile) {
  auto run = startRun(withLogLines(100000));
  ASSERT_NE(run, nullptr);
  Error err = serviceLogCollector("task-manager-background-svc").run(run->cc());
  ASSERT_TRUE(err.ok()) << err.message();
  const std::string path = run->path(
      "logs/task-manager-background-svc/"
      "logsim-task-manager-background-svc-1.log");
  ASSERT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
}

TEST_F(LogCollectionSim, DefaultDatabaseLogsAreCopied) {
  auto run = startRun(withLogLines(100000));
  ASSERT_NE(run, nullptr);
  testing::LogCapture log;
  Collector collector = databaseLogsCollector();
  EXPECT_EQ(collector.name, "database-logs");
  ASSERT_FALSE(collector.skip(run->cc()).skip);

  Error err = collector.run(run->cc());

  ASSERT_TRUE(err.ok()) << err.message();
  EXPECT_THAT(testing::filesIn(run->path("database")),
              ElementsAre("debug.log", "neo4j.log"));
  CommandOutput hostPath =
      sim().simctl({"path", kLogProject, "database", "/logs/neo4j.log"});
  ASSERT_TRUE(hostPath.error.ok()) << hostPath.output;
  const std::string copied =
      testing::readFileOrEmpty(run->path("database/neo4j.log"));
  EXPECT_THAT(copied, HasSubstr("Started."));
  // The server may have logged more since the copy.
  EXPECT_THAT(testing::readFileOrEmpty(hostPath.output), StartsWith(copied));
  expectNoSecrets(*run, log, err);
}

TEST_F(LogCollectionSim, IncludeQueriesCopiesEveryLogFile) {
  CommandOutput logDir =
      sim().simctl({"path", kLogProject, "database", "/logs"});
  ASSERT_TRUE(logDir.error.ok()) << logDir.output;
  {
    std::ofstream(logDir.output + "/query.log") << "MATCH (n) RETURN n\n";
    std::ofstream(logDir.output + "/security.log") << "login\n";
  }
  auto run = startRun(withQueries());
  ASSERT_NE(run, nullptr);
  sim().clearInvocations();

  Error err = collectDatabaseLogs(run->cc());

  ASSERT_TRUE(err.ok()) << err.message();
  EXPECT_THAT(
      testing::filesIn(run->path("database")),
      ElementsAre("debug.log", "neo4j.log", "query.log", "security.log"));
  EXPECT_EQ(testing::readFileOrEmpty(run->path("database/query.log")),
            "MATCH (n) RETURN n\n");
  std::vector<std::vector<std::string>> listings;
  for (const nlohmann::json& call : sim().invocations()) {
    auto argv = call["argv"].get<std::vector<std::string>>();
    if (argv.size() >= 3 && argv[argv.size() - 3] == "sh") {
      listings.emplace_back(argv.end() - 3, argv.end());
    }
  }
  EXPECT_THAT(listings,
              ElementsAre(ElementsAre("sh", "-c", "cd /logs && ls -1")));
}

TEST_F(LogCollectionSim, EmptyListingFallsBackToTheDefaultFiles) {
  fault({"exec", "--service", "database", "--contains", "ls -1", "--exit", "0",
         "--times", "1"});
  auto run = startRun(withQueries());
  ASSERT_NE(run, nullptr);
  testing::LogCapture log;

  Error err = collectDatabaseLogs(run->cc());

  ASSERT_TRUE(err.ok()) << err.message();
  EXPECT_THAT(testing::filesIn(run->path("database")),
              ElementsAre("debug.log", "neo4j.log"));
  EXPECT_THAT(log.messages("warning"),
              ElementsAre("Neo4j log directory /logs enumerated empty; falling "
                          "back to the default log set"));
}

// A fault in one command: the collector reports it, keeps what it could and
// goes on with the rest.
TEST_F(LogCollectionSim, FaultsAreReportedAndTheRestKept) {
  const std::string serverLog = "logsim-korvalen-server-1.log";
  const struct {
    const char* what;
    std::vector<std::string> fault;
    CollectOptions options;
    Collector collector;
    std::string directory;  // in the bundle
    Matcher<std::string> error;
    Matcher<std::vector<std::string>> files;  // in `directory`
    std::map<std::string, std::string> contents;
    Matcher<std::vector<std::string>> warnings;
  } cases[] = {
      {"log command failing after output keeps the partial file",
       {"docker", "--contains", "logs --tail 100000 logsim-korvalen-server-1",
        "--stdout", "first line\\nsecond line\\n", "--exit", "1", "--times",
        "1"},
       withLogLines(100000),
       serviceLogCollector("korvalen-server"),
       "logs/korvalen-server",
       Eq("partial log collection for korvalen-server: " + serverLog +
          ": log command failed: exit status 1"),
       ElementsAre(serverLog),
       {{serverLog, "first line\nsecond line\n"}},
       ElementsAre("Failed to collect logs for " + serverLog +
                   ": log command failed: exit status 1")},
      {"log command failing before output leaves no file",
       {"docker", "--contains", "logs --tail 100000 logsim-korvalen-server-1",
        "--exit", "1", "--times", "1"},
       withLogLines(100000),
       serviceLogCollector("korvalen-server"),
       "logs/korvalen-server",
       Eq("partial log collection for korvalen-server: " + serverLog +
          ": log command failed: exit status 1"),
       IsEmpty(),
       {},
       _},
      {"failing listing fails the collector after copying the defaults",
       {"exec", "--service", "database", "--contains", "ls -1", "--stderr",
        "ls: cannot access '/logs': No such file or directory\\n", "--exit",
        "2", "--times", "1"},
       withQueries(),
       databaseLogsCollector(),
       "database",
       Eq("partial database log collection: failed to list /logs: exit "
          "status 2"),
       ElementsAre("debug.log", "neo4j.log"),
       {},
       _},
      {"failed copy is reported and the other files still copied",
       {"docker", "--contains", "database:/logs/neo4j.log", "--stderr",
        "Error response from daemon: Could not find the file\\n", "--exit", "1",
        "--times", "1"},
       withLogLines(100000),
       databaseLogsCollector(),
       "database",
       StartsWith("partial database log collection: neo4j.log: exit status 1"),
       ElementsAre("debug.log"),
       {},
       Contains(StartsWith("Failed to copy /logs/neo4j.log from database: "
                           "exit status 1"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(sim().simctl({"fault", kLogProject, "clear"}).error.ok());
    fault(c.fault);
    auto run = startRun(c.options);
    ASSERT_NE(run, nullptr);
    testing::LogCapture log;

    Error err = c.collector.run(run->cc());

    EXPECT_THAT(err.message(), c.error);
    const std::string directory = run->path(c.directory);
    EXPECT_THAT(testing::filesIn(directory), c.files);
    for (const auto& [file, content] : c.contents) {
      EXPECT_EQ(testing::readFileOrEmpty(directory + "/" + file), content);
    }
    EXPECT_THAT(log.messages("warning"), c.warnings);
    expectNoSecrets(*run, log, err);
  }
}

// ---------------------------------------------------------------------------
// Command dumps: the full deployment, with the real RabbitMQ and Redis.

constexpr const char* kDumpProject = "dumpsim";

class DumpCollectionSim : public CollectorSimTest {
 protected:
  static void SetUpTestSuite() { bringUp(kDumpProject, {"--profile", "full"}); }
};

TEST_F(DumpCollectionSim, MessageQueueDumpsAreWrittenAndMasked) {
  auto run = startRun(withLogLines(100000));
  ASSERT_NE(run, nullptr);
  testing::LogCapture log;
  Collector collector = messageQueueCollector();
  EXPECT_EQ(collector.name, "message-queue-status");
  ASSERT_FALSE(collector.skip(run->cc()).skip);

  Error err = collector.run(run->cc());

  ASSERT_TRUE(err.ok()) << err.message();
  EXPECT_THAT(testing::filesIn(run->path("message-queue")),
              ElementsAre("bindings.txt", "channels.txt", "connections.txt",
                          "environment.txt", "exchanges.txt",
                          "queue-consumers.txt", "queues.txt", "status.txt"));
  EXPECT_THAT(testing::readFileOrEmpty(run->path("message-queue/queues.txt")),
              HasSubstr("korvalen.tasks"));
  EXPECT_THAT(
      testing::readFileOrEmpty(run->path("message-queue/exchanges.txt")),
      HasSubstr("korvalen.dlx"));
  EXPECT_THAT(testing::readFileOrEmpty(run->path("message-queue/status.txt")),
              HasSubstr("RabbitMQ"));
  const std::string environment =
      testing::readFileOrEmpty(run->path("message-queue/environment.txt"));
  // RabbitMQ keeps the default user's password out of its environment, but
  // lists its own credential-obfuscation secret there; the raw listing
  // shows what the dump must not.
  CommandOutput raw = run->ops().exec(Context::background(), "message-queue",
                                      {"rabbitmqctl", "environment"});
  ASSERT_TRUE(raw.error.ok()) << raw.error.message();
  std::string fallbackSecret;
  ASSERT_TRUE(RE2::PartialMatch(
      raw.output,
      R"(\{credentials_obfuscation_fallback_secret,(<<"[^"]+">>)\})",
      &fallbackSecret))
      << raw.output;
  EXPECT_THAT(environment, Not(HasSubstr(fallbackSecret)));
  EXPECT_THAT(environment,
              HasSubstr("{credentials_obfuscation_fallback_secret,********}"));
  EXPECT_THAT(environment, HasSubstr("{cluster_name,\"dumpsim-rabbit\"}"));
  expectNoSecrets(*run, log, err);
}

TEST_F(DumpCollectionSim, CacheDumpsAreWrittenAndMasked) {
  auto run = startRun(withLogLines(100000));
  ASSERT_NE(run, nullptr);
  testing::LogCapture log;
  Collector collector = cacheCollector();
  EXPECT_EQ(collector.name, "cache-status");

  Error err = collector.run(run->cc());

  ASSERT_TRUE(err.ok()) << err.message();
  EXPECT_THAT(testing::filesIn(run->path("cache")),
              ElementsAre("clients.txt", "config.txt", "dbsize.txt", "info.txt",
                          "slowlog.txt"));
  EXPECT_THAT(testing::readFileOrEmpty(run->path("cache/info.txt")),
              HasSubstr("redis_version:7"));
  EXPECT_THAT(testing::readFileOrEmpty(run->path("cache/config.txt")),
              HasSubstr("requirepass\n********\n"));
  EXPECT_THAT(testing::readFileOrEmpty(run->path("cache/dbsize.txt")),
              testing::FullyMatches("[0-9]+\n"));
  // The server does give its password away unmasked.
  CommandOutput raw =
      run->ops().exec(Context::background(), "cache",
                      {"redis-cli", "config", "get", "requirepass"});
  EXPECT_THAT(raw.output, HasSubstr(sim().secrets().at("redis-password")));
  expectNoSecrets(*run, log, err);
}

TEST_F(DumpCollectionSim, FailingStatusLeavesAMaskedReportInItsPlace) {
  const std::string secret = sim().secrets().at("rabbitmq-password");
  // A failing status may still print settings; the report must not carry
  // them unmasked.
  fault({"exec", "--service", "message-queue", "--prefix", "rabbitmqctl status",
         "--stdout",
         "Status of node rabbit@mq ...\\n{default_pass,<<\"" + secret +
             "\">>}\\n",
         "--stderr",
         "Error: unable to perform an operation on node 'rabbit@mq'.\\n",
         "--exit", "69", "--times", "1"});
  auto run = startRun(withLogLines(100000));
  ASSERT_NE(run, nullptr);
  testing::LogCapture log;

  Error err = messageQueueCollector().run(run->cc());

  EXPECT_EQ(err.message(),
            "partial message-queue collection: status.txt: exit status 69");
  EXPECT_FALSE(isTimeoutError(err));
  EXPECT_FALSE(std::filesystem::exists(run->path("message-queue/status.txt")));
  EXPECT_EQ(testing::readFileOrEmpty(run->path("message-queue/status.err.txt")),
            "command: rabbitmqctl status\n"
            "error: exit status 69\n"
            "\n--- stderr ---\n"
            "Error: unable to perform an operation on node 'rabbit@mq'.\n"
            "\n--- stdout ---\n"
            "Status of node rabbit@mq ...\n{default_pass,********}\n");
  EXPECT_TRUE(
      std::filesystem::exists(run->path("message-queue/environment.txt")));
  EXPECT_THAT(log.messages("warning"),
              ElementsAre("Failed to run \"rabbitmqctl status\" in "
                          "message-queue: exit status 69"));
  expectNoSecrets(*run, log, err);
}

// Redis answers `config get *` and then fails: the report's one-line stderr
// section must not shift the key and value lines of the listing.
TEST_F(DumpCollectionSim, FailingConfigListingKeepsItsPairsInTheReport) {
  fault({"exec", "--service", "cache", "--prefix", "redis-cli config get",
         "--run", "--stderr", "Error: Server closed the connection\\n",
         "--exit", "1", "--times", "1"});
  auto run = startRun(withLogLines(100000));
  ASSERT_NE(run, nullptr);
  testing::LogCapture log;

  Error err = cacheCollector().run(run->cc());

  EXPECT_EQ(err.message(),
            "partial cache collection: config.txt: exit status 1");
  EXPECT_FALSE(std::filesystem::exists(run->path("cache/config.txt")));
  const std::string report =
      testing::readFileOrEmpty(run->path("cache/config.err.txt"));
  EXPECT_THAT(report, StartsWith("command: redis-cli config get *\n"
                                 "error: exit status 1\n\n--- stderr ---\n"
                                 "Error: Server closed the connection\n"
                                 "\n--- stdout ---\n"));
  EXPECT_THAT(report, HasSubstr("\nrequirepass\n********\n"));
  EXPECT_THAT(report, HasSubstr("\nmaxmemory\n0\n")) << "values stay readable";
  expectNoSecrets(*run, log, err);
}

// Failing dumps, with and without a mask of their own, whose output and
// error carry the deployment's secrets as a broken command may print them:
// a URL with its password, a variable, a token line and the private key.
TEST_F(DumpCollectionSim, FailingDumpReportsCarryNoSecret) {
  const std::map<std::string, std::string> secrets = sim().secrets();
  const std::string printed =
      "Connecting to redis://default:" + secrets.at("redis-password") +
      "@cache:6379\nKORVALEN_SMTP_URL=smtp://korvalen:" +
      secrets.at("smtp-password") +
      "@mail:25\nDB_PASSWORD=" + secrets.at("postgres-password") +
      "\napi_token: " + secrets.at("api-token") + "\n" +
      secrets.at("tls-private-key") + "\n";
  const struct {
    const char* service;
    const char* prefix;
  } failing[] = {
      {"cache", "redis-cli info"},
      {"cache", "redis-cli config get"},
      {"message-queue", "rabbitmqctl list_queues"},
      {"message-queue", "rabbitmqctl status"},
  };
  for (const auto& f : failing) {
    fault({"exec", "--service", f.service, "--prefix", f.prefix, "--stdout",
           printed, "--stderr", printed, "--exit", "1", "--times", "1"});
  }
  auto run = startRun(withLogLines(100000));
  ASSERT_NE(run, nullptr);
  testing::LogCapture log;

  Error cacheErr = cacheCollector().run(run->cc());
  Error queueErr = messageQueueCollector().run(run->cc());

  EXPECT_EQ(cacheErr.message(),
            "partial cache collection: info.txt: exit status 1; config.txt: "
            "exit status 1");
  EXPECT_EQ(queueErr.message(),
            "partial message-queue collection: queues.txt: exit status 1; "
            "status.txt: exit status 1");
  for (const char* report :
       {"cache/info.err.txt", "cache/config.err.txt",
        "message-queue/queues.err.txt", "message-queue/status.err.txt"}) {
    EXPECT_THAT(testing::readFileOrEmpty(run->path(report)),
                HasSubstr("\nDB_PASSWORD=********\n"))
        << report;
  }
  expectNoSecrets(*run, log, cacheErr);
  expectNoSecrets(*run, log, queueErr);
}

// The one test that waits for the real 60-second dump limit.
TEST_F(DumpCollectionSim, HangingDumpIsKilledAtTheLimit) {
  fault({"exec", "--service", "cache", "--prefix", "redis-cli slowlog",
         "--hang", "--times", "1"});
  auto run = startRun(withLogLines(100000));
  ASSERT_NE(run, nullptr);
  sim().clearInvocations();

  Error err = cacheCollector().run(run->cc());

  const TimeoutError* timeout = findError<TimeoutError>(err);
  ASSERT_NE(timeout, nullptr) << err.message();
  EXPECT_EQ(formatCommandTimeout(timeout->timeout()), "60s");
  EXPECT_EQ(err.message(),
            "partial cache collection: slowlog.txt: timed out after 60s: "
            "timed out after 60s");
  EXPECT_EQ(testing::readFileOrEmpty(run->path("cache/slowlog.err.txt")),
            "command: redis-cli slowlog get\nerror: timed out after 60s\n");
  // The dumps after the hanging one still ran.
  EXPECT_TRUE(std::filesystem::exists(run->path("cache/dbsize.txt")));
  // And the hanging docker process is gone.
  for (const nlohmann::json& call : sim().invocations()) {
    auto argv = call["argv"].get<std::vector<std::string>>();
    if (std::find(argv.begin(), argv.end(), "slowlog") == argv.end()) continue;
    const pid_t pid = call["pid"].get<pid_t>();
    EXPECT_NE(::kill(pid, 0), 0) << "docker " << pid << " still runs";
  }
}

}  // namespace service_collectors_sim_test
}  // namespace korvalen
