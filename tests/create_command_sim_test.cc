// `korvalen-collect create` as an operator runs it, against a simulated full
// deployment: the bundle it leaves, what an interrupt leaves, and that no
// secret of the deployment escapes into the bundle or the tool's output.
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/run_process.h"
#include "support/sim_deployment.h"
#include "support/test_archive.h"
#include "support/test_files.h"

#include <zlib.h>

namespace korvalen {
namespace create_command_sim_test {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;
using ::testing::StartsWith;

constexpr const char* kBundleProject = "bundle";

// Processes that inherited `marker` from the tool, i.e. the tool's own
// descendants, still alive after it exited.
std::vector<std::string> processesCarrying(const std::string& marker) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream environ(entry.path() / "environ", std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(environ)),
                        std::istreambuf_iterator<char>());
    if (content.find(marker) != std::string::npos) {
      found.push_back(entry.path().filename().string());
    }
  }
  return found;
}

// Runs of the real executable against the suite's deployment, each marked
// so that its descendants can be found.
class CreateRunSim : public testing::SimDeploymentTest {
 protected:
  void TearDown() override {
    consumeError(sim().simctl({"fault", sim().project(), "clear"}));
  }

  testing::ProcessResult runCreate(const std::vector<std::string>& extraArgs,
                                   const testing::Interrupt& interrupt = {}) {
    return runCreateIn(output_.path(), extraArgs, interrupt);
  }

  testing::ProcessResult runCreateIn(const std::string& outputDir,
                                     const std::vector<std::string>& extraArgs,
                                     const testing::Interrupt& interrupt = {}) {
    return testing::runProcess(createRequestIn(outputDir, extraArgs),
                               interrupt);
  }

  // `korvalen-collect create` with the simulated deployment's environment
  // and a marker that its descendants inherit.
  testing::ProcessRequest createRequest(
      const std::vector<std::string>& extraArgs,
      const std::map<std::string, std::string>& extraEnv = {}) {
    return createRequestIn(output_.path(), extraArgs, extraEnv);
  }

  testing::ProcessRequest createRequestIn(
      const std::string& outputDir, const std::vector<std::string>& extraArgs,
      const std::map<std::string, std::string>& extraEnv = {}) {
    std::vector<std::string> args = {"create", "--output-dir", outputDir};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    return {KORVALEN_BINARY, args, markedEnvironment(extraEnv), ""};
  }

  // Runs `simctl fault <project> ARGS...`.
  void fault(const std::vector<std::string>& args) {
    std::vector<std::string> full{"fault", sim().project()};
    full.insert(full.end(), args.begin(), args.end());
    CommandOutput added = sim().simctl(full);
    ASSERT_TRUE(added.error.ok()) << added.error.message() << added.output;
  }

  std::map<std::string, std::string> markedEnvironment(
      const std::map<std::string, std::string>& extraEnv = {}) {
    std::map<std::string, std::string> env = sim().environment();
    env["KORVALEN_TEST_RUN_MARKER"] = marker_;
    env.insert(extraEnv.begin(), extraEnv.end());
    return env;
  }

  // The one archive the run left, read back; fails the test otherwise.
  std::vector<testing::ArchivedEntry> onlyArchive() {
    std::vector<std::string> names = testing::filesIn(output_.path());
    EXPECT_THAT(names, SizeIs(1)) << "only the archive remains";
    if (names.size() != 1) return {};
    EXPECT_THAT(names[0], HasSubstr("support_bundle_"));
    return testing::readArchive(output_.path() + "/" + names[0]);
  }

  // Every part of a secret value of the deployment that must not leak.
  std::vector<std::string> secretValues() { return sim().secretFragments(); }

  void expectInterruptedRunLeftNothing(const testing::ProcessResult& result) {
    EXPECT_TRUE(result.interrupted) << result.err;
    EXPECT_EQ(result.exitStatus, 1) << result.err;
    EXPECT_THAT(result.err,
                HasSubstr("bundle collection interrupted: context canceled"));
    EXPECT_THAT(testing::filesIn(output_.path()), IsEmpty())
        << "no archive and no staging directory";
    EXPECT_THAT(processesCarrying("KORVALEN_TEST_RUN_MARKER=" + marker_),
                IsEmpty());
  }

  testing::TempDir output_;
  std::string marker_ =
      std::to_string(::getpid()) + "-" +
      std::to_string(
          std::chrono::steady_clock::now().time_since_epoch().count());
};

class CreateCommandSim : public CreateRunSim {
 protected:
  static void SetUpTestSuite() {
    bringUp(kBundleProject, {"--profile", "full"});
  }
};

TEST_F(CreateCommandSim, ProducesACompleteBundleWithoutSecrets) {
  testing::ProcessResult result = runCreate({"--benchmark"});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  std::vector<std::string> names = testing::filesIn(output_.path());
  ASSERT_THAT(names, SizeIs(1)) << "only the archive remains";
  EXPECT_THAT(names[0], ::testing::MatchesRegex(
                            "support_bundle_[0-9]{8}_[0-9]{6}\\.tar\\.gz"));

  std::vector<testing::ArchivedEntry> entries =
      testing::readArchive(output_.path() + "/" + names[0]);
  std::set<std::string> files;
  std::string manifestText;
  for (const auto& entry : entries) {
    EXPECT_EQ(entry.name.rfind("bundle", 0), 0u) << entry.name;
    if (entry.type == AE_IFREG) files.insert(entry.name);
    if (entry.name == "bundle/bundle_information.json") {
      manifestText = entry.content;
    }
  }
  std::vector<std::string> expected = {
      "bundle/bundle_information.json",
      "bundle/database/debug.log",
      "bundle/database/neo4j.log",
      "bundle/metrics/metrics.txt",
      "bundle/telemetry/telemetry-export.json",
      "bundle/benchmark/benchmark.log",
      "bundle/benchmark/benchmark.json",
      "bundle/task-manager/events.json",
      "bundle/task-manager/flow-runs.json",
      "bundle/task-manager/flow-runs-pending-running.json",
      "bundle/task-manager/task-runs-pending-running.txt",
      "bundle/task-manager/work-pools.txt",
      "bundle/task-manager/work-queues.txt",
      "bundle/task-manager/automations.txt",
  };
  for (const char* service :
       {"korvalen-server", "database", "message-queue", "cache", "task-manager",
        "task-manager-db", "task-manager-background-svc"}) {
    expected.push_back(
        fmt::format("bundle/logs/{0}/{1}-{0}-1.log", service, kBundleProject));
  }
  for (int replica : {1, 2}) {
    std::string label =
        fmt::format("{}-task-worker-{}", kBundleProject, replica);
    expected.push_back("bundle/logs/task-worker/" + label + ".log");
    for (const char* file : {"version.txt", "config.txt", "work-pools.txt"}) {
      expected.push_back("bundle/task-worker/" + label + "/" + file);
    }
  }
  for (const char* file : {"queues.txt", "exchanges.txt", "bindings.txt",
                           "connections.txt", "channels.txt", "status.txt",
                           "environment.txt", "queue-consumers.txt"}) {
    expected.push_back(std::string("bundle/message-queue/") + file);
  }
  for (const char* file :
       {"info.txt", "clients.txt", "config.txt", "slowlog.txt", "dbsize.txt"}) {
    expected.push_back(std::string("bundle/cache/") + file);
  }
  for (const char* file :
       {"version.txt", "packages.txt", "environment.txt", "info.json",
        "config.json", "schema.json", "korvalen_status.json"}) {
    expected.push_back(std::string("bundle/server/") + file);
  }
  for (const std::string& path : expected) {
    EXPECT_TRUE(files.count(path)) << "missing " << path;
  }
  for (const std::string& path : files) {
    EXPECT_EQ(path.find(".err.txt"), std::string::npos)
        << "a dump failed: " << path;
  }

  nlohmann::json manifest = nlohmann::json::parse(manifestText);
  EXPECT_EQ(manifest["environment"], "docker");
  EXPECT_EQ(manifest["korvalen_version"], "2.3.0");
  EXPECT_EQ(manifest["edition"], "community");
  std::vector<std::string> order;
  for (const auto& collector : manifest["collectors"]) {
    order.push_back(collector["name"]);
    if (collector["name"] == "backup") {
      EXPECT_EQ(collector["status"], "skipped");
      EXPECT_EQ(collector["reason"], "not requested");
    } else {
      EXPECT_EQ(collector["status"], "success") << collector.dump();
    }
  }
  EXPECT_THAT(order,
              ::testing::ElementsAre(
                  "logs/korvalen-server", "logs/task-worker", "logs/database",
                  "logs/message-queue", "logs/cache", "logs/task-manager",
                  "logs/task-manager-db", "logs/task-manager-background-svc",
                  "database-logs", "message-queue-status", "cache-status",
                  "task-worker-state", "task-manager-state", "server-info",
                  "telemetry", "metrics", "benchmark", "backup"));

  for (const std::string& secret : secretValues()) {
    EXPECT_EQ(result.out.find(secret), std::string::npos);
    EXPECT_EQ(result.err.find(secret), std::string::npos);
    for (const auto& entry : entries) {
      EXPECT_EQ(entry.content.find(secret), std::string::npos)
          << "a secret leaked into " << entry.name;
    }
  }
}

// Dumps that fail after printing secrets: their reports, every other file
// of the bundle, what the tool prints and every argument vector it passes
// hold none of them.
TEST_F(CreateCommandSim, FailedDumpsLeakNoSecretAnywhere) {
  ASSERT_TRUE(sim()
                  .simctl({"set", kBundleProject, "http_faults=/api/config=500",
                           "http_fault_body=json"})
                  .error.ok());
  ASSERT_TRUE(
      sim()
          .simctl({"fault", kBundleProject, "exec", "--service", "cache",
                   "--prefix", "redis-cli config get", "--run", "--stderr",
                   "Error: Server closed the connection\\n", "--exit", "1"})
          .error.ok());
  sim().clearInvocations();
  testing::ProcessResult result = runCreate({});
  const std::vector<nlohmann::json> invocations = sim().invocations();
  ASSERT_TRUE(sim()
                  .simctl({"set", kBundleProject,
                           "http_faults=", "http_fault_body=html"})
                  .error.ok());
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  std::vector<std::string> names = testing::filesIn(output_.path());
  ASSERT_THAT(names, SizeIs(1));

  std::vector<testing::ArchivedEntry> entries =
      testing::readArchive(output_.path() + "/" + names[0]);
  std::set<std::string> files;
  for (const auto& entry : entries) files.insert(entry.name);
  EXPECT_TRUE(files.count("bundle/server/config.err.txt"));
  EXPECT_TRUE(files.count("bundle/cache/config.err.txt"));
  EXPECT_FALSE(files.count("bundle/server/config.json"));
  EXPECT_FALSE(files.count("bundle/cache/config.txt"));
  ASSERT_FALSE(invocations.empty());

  for (const std::string& secret : secretValues()) {
    EXPECT_EQ(result.out.find(secret), std::string::npos);
    EXPECT_EQ(result.err.find(secret), std::string::npos);
    for (const auto& entry : entries) {
      EXPECT_EQ(entry.content.find(secret), std::string::npos)
          << "a secret leaked into " << entry.name;
    }
    for (const nlohmann::json& call : invocations) {
      for (const nlohmann::json& word : call.at("argv")) {
        EXPECT_EQ(word.get<std::string>().find(secret), std::string::npos)
            << "a secret in the argument vector " << call.at("argv").dump();
      }
    }
  }
}

// Wherever an interrupt lands, the run ends with the interrupt's error and
// leaves neither an archive, nor its staging directory, nor a child behind.
TEST_F(CreateCommandSim, InterruptAnywhereLeavesNothing) {
  const struct {
    const char* when;
    std::vector<std::string> scene;  // simctl words that set the scene
    testing::Interrupt interrupt;
  } cases[] = {
      {"during log streaming",
       {"fault", kBundleProject, "docker", "--contains", "logs --tail",
        "--hang"},
       {SIGINT, "Collecting logs/korvalen-server", 300ms}},
      {"during a dump",
       {"fault", kBundleProject, "exec", "--prefix", "rabbitmqctl list_queues",
        "--hang"},
       {SIGTERM, "Collecting message-queue-status", 300ms}},
      // A dropped SSH session ends the run as an orderly stop does.
      {"by a hang-up during a dump",
       {"fault", kBundleProject, "exec", "--prefix", "redis-cli info",
        "--hang"},
       {SIGHUP, "Collecting cache-status", 300ms}},
      // Last: the log volume stays. Enough of it that packing takes a
      // noticeable moment.
      {"during packing",
       {"seed-logs", kBundleProject, "korvalen-server", "--lines", "300000"},
       {SIGINT, "Creating bundle archive...", 0ms}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.when);
    ASSERT_TRUE(sim().simctl({"fault", kBundleProject, "clear"}).error.ok());
    ASSERT_TRUE(sim().simctl(c.scene).error.ok());
    expectInterruptedRunLeftNothing(runCreate({}, c.interrupt));
  }
}

// `create 2>&1 | head -n 2`: once head has gone, every log line meets a
// closed pipe. The run must neither die of it nor leave its staging tree.
TEST_F(CreateCommandSim, AClosedStandardErrorNeverKillsTheRun) {
  testing::ProcessResult result =
      testing::runProcessWithOutputClosedAfter(createRequest({}), 2);
  EXPECT_EQ(result.endSignal, 0) << "killed by signal " << result.endSignal;
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_THAT(result.out, HasSubstr("Collecting troubleshooting bundle"));
  for (const std::string& name : testing::filesIn(output_.path())) {
    EXPECT_EQ(name.rfind("korvalen_collect_", 0), std::string::npos)
        << "staging directory left behind: " << name;
  }
  EXPECT_THAT(onlyArchive(), ::testing::Not(IsEmpty()));
  EXPECT_THAT(processesCarrying("KORVALEN_TEST_RUN_MARKER=" + marker_),
              IsEmpty());
}

// Every command, not only create, ends its docker children when stopped:
// each child leads a process group of its own, so the terminal's Ctrl-C
// never reaches it.
TEST_F(CreateCommandSim, InterruptedEnvironmentCommandsLeaveNoChild) {
  ASSERT_TRUE(sim()
                  .simctl({"fault", kBundleProject, "docker", "--prefix",
                           "compose ls", "--hang"})
                  .error.ok());
  for (const char* command : {"detect", "list"}) {
    SCOPED_TRACE(command);
    testing::ProcessResult result = testing::runProcess(
        {KORVALEN_BINARY, {"environment", command}, markedEnvironment(), ""},
        {SIGINT, "", 2s});
    EXPECT_TRUE(result.interrupted);
    EXPECT_EQ(result.endSignal, 0) << "ended by signal " << result.endSignal;
    EXPECT_EQ(result.exitStatus, 1) << result.err;
    EXPECT_THAT(
        result.err,
        HasSubstr(fmt::format(
            "Error: environment {} interrupted: context canceled", command)));
    EXPECT_THAT(processesCarrying("KORVALEN_TEST_RUN_MARKER=" + marker_),
                IsEmpty());
  }
}

// Two containers misbehave in one run, watched on a terminal. The cache
// prints far more than the tool keeps of one command: the dump holds the
// first part and says where it was cut, the collector is recorded as
// partial, and the other dumps are all there. A task-worker's error text
// carries terminal control sequences: they reach the operator's terminal
// only as escapes.
TEST_F(CreateCommandSim, HostileContainerOutputIsBoundedAndEscaped) {
  ASSERT_TRUE(
      sim()
          .simctl({"fault", kBundleProject, "exec", "--service", "cache",
                   "--prefix", "redis-cli info", "--stdout", "# Server\\n",
                   "--stdout-fill", "8000000", "--exit", "0"})
          .error.ok());
  ASSERT_TRUE(
      sim()
          .simctl({"fault", kBundleProject, "exec", "--service", "task-worker",
                   "--prefix", "korvalenctl telemetry", "--stderr",
                   "Error: export failed \x1b[2J\x1b]0;owned\x07 "
                   "\xc2\x9b"
                   "31m\\n",
                   "--exit", "2"})
          .error.ok());
  constexpr std::size_t kLimit = 1024 * 1024;
  testing::ProcessResult result = testing::runProcessOnTerminal(createRequest(
      {}, {{"KORVALEN_MAX_COMMAND_OUTPUT", std::to_string(kLimit)}}));
  ASSERT_EQ(result.exitStatus, 0) << result.err;

  EXPECT_THAT(result.err,
              HasSubstr("Collector telemetry skipped: korvalenctl telemetry "
                        "export could not be run: Error: export failed "
                        "\\u001b[2J\\u001b]0;owned\\u0007 \\u009b31m"));
  for (const char* raw : {"\x1b[2J", "\x1b]0;", "\x07", "\xc2\x9b"}) {
    EXPECT_EQ(result.err.find(raw), std::string::npos)
        << "a raw control sequence reached the terminal";
  }

  std::map<std::string, std::string> cache;
  std::string manifestText;
  for (const auto& entry : onlyArchive()) {
    if (entry.name.rfind("bundle/cache/", 0) == 0) {
      cache[entry.name.substr(13)] = entry.content;
    }
    if (entry.name == "bundle/bundle_information.json") {
      manifestText = entry.content;
    }
  }
  const std::string mark =
      "\n[korvalen-collect: output truncated at 1.0 MB, 6.6 MB more "
      "dropped]\n";
  ASSERT_TRUE(cache.count("info.txt"));
  const std::string& info = cache["info.txt"];
  EXPECT_EQ(info.size(), kLimit + mark.size());
  EXPECT_EQ(info.rfind("# Server\nfiller line", 0), 0u);
  EXPECT_EQ(info.substr(info.size() - mark.size()), mark);
  for (const char* file :
       {"clients.txt", "config.txt", "slowlog.txt", "dbsize.txt"}) {
    EXPECT_TRUE(cache.count(file)) << file;
  }
  nlohmann::json manifest = nlohmann::json::parse(manifestText);
  for (const auto& collector : manifest["collectors"]) {
    if (collector["name"] == "cache-status") {
      EXPECT_EQ(collector["status"], "failed");
      EXPECT_EQ(collector.value("reason", ""),
                "partial cache collection: info.txt: output truncated at 1.0 "
                "MB, 6.6 MB more dropped");
    } else {
      EXPECT_NE(collector["status"], "failed") << collector.dump();
    }
  }
}

// Lines a service might log that carry the deployment's secrets, one per
// shape the redaction knows: connection strings, URL credentials, an
// Authorization header, secret settings, and a private key over lines.
std::vector<std::string> secretLogLines(
    const std::map<std::string, std::string>& secrets) {
  auto secret = [&secrets](const char* name) {
    const auto found = secrets.find(name);
    EXPECT_NE(found, secrets.end()) << name;
    return found == secrets.end() ? std::string() : found->second;
  };
  return {
      "INFO graph driver bolt://neo4j:" + secret("neo4j-password") +
          "@database:7687",
      "DEBUG engine postgresql+asyncpg://prefect:" +
          secret("postgres-password") + "@task-manager-db:5432/prefect",
      "INFO cache redis://:" + secret("redis-password") + "@cache:6379/0",
      "INFO broker amqp://korvalen:" + secret("rabbitmq-password") +
          "@message-queue:5672/",
      "DEBUG node RABBITMQ_ERLANG_COOKIE=" + secret("erlang-cookie"),
      "DEBUG request GET /api/info headers={'Authorization': 'Bearer " +
          secret("admin-token") + "'}",
      "DEBUG GET /api/tasks?page=1&api_token=" + secret("api-token") + " 200",
      "INFO settings JWT_SECRET=" + secret("jwt-secret") +
          " PREFECT_API_KEY=\"" + secret("prefect-api-key") + "\"",
      R"({"level":"info","msg":"telemetry","telemetry_key":")" +
          secret("telemetry-key") + R"("})",
      "WARN mail relay smtp://mailer:" + secret("smtp-password") +
          "@smtp.example:587 refused",
      "INFO store s3://writer:" + secret("s3-secret-key") +
          "@minio:9000/backups",
      "INFO hook https://" + secret("webhook-token") + "@hooks.example/x",
      "ERROR bad key material: " + secret("tls-private-key"),
  };
}

// The file's text, decompressed when it is a gzip stream, so that a secret
// inside a compressed file is found too.
std::string decompressedText(const std::string& content) {
  if (content.rfind("\x1f\x8b", 0) != 0) return content;
  z_stream stream{};
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return content;
  std::string out;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
  stream.avail_in = static_cast<uInt>(content.size());
  char buffer[65536];
  int rc = Z_OK;
  while (rc == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    rc = inflate(&stream, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - stream.avail_out);
  }
  inflateEnd(&stream);
  return out;
}

const std::string kServerLog = fmt::format(
    "bundle/logs/korvalen-server/{}-korvalen-server-1.log", kBundleProject);

// A service logs every secret of the deployment, in the shapes a real log
// holds them: none of them is anywhere in the bundle, every file read
// decompressed, while the lines around them stay readable, and the report
// counts what was hidden where.
TEST_F(CreateCommandSim, SecretsInLogsAreRedactedEverywhere) {
  const std::map<std::string, std::string> secrets = sim().secrets();
  std::vector<std::string> args = {"seed-logs", kBundleProject,
                                   "korvalen-server"};
  for (const std::string& line : secretLogLines(secrets)) {
    args.insert(args.end(), {"--text", line});
  }
  ASSERT_TRUE(sim().simctl(args).error.ok());
  testing::ProcessResult result = runCreate({});
  ASSERT_EQ(result.exitStatus, 0) << result.err;

  const std::vector<testing::ArchivedEntry> entries = onlyArchive();
  std::map<std::string, std::string> files;
  for (const auto& entry : entries) {
    if (entry.type == AE_IFREG) {
      files[entry.name] = decompressedText(entry.content);
    }
  }
  for (const std::string& secret : secretValues()) {
    EXPECT_EQ(result.err.find(secret), std::string::npos);
    for (const auto& [name, text] : files) {
      EXPECT_EQ(text.find(secret), std::string::npos)
          << "a secret leaked into " << name;
    }
  }
  ASSERT_TRUE(files.count(kServerLog));
  const std::string& log = files[kServerLog];
  for (const char* kept :
       {"INFO graph driver bolt://neo4j:********@database:7687\n",
        "'Authorization': 'Bearer ********'}\n",
        "page=1&api_token=******** 200\n",
        "JWT_SECRET=******** PREFECT_API_KEY=\"********\"\n",
        "ERROR bad key material: ********\n"}) {
    EXPECT_THAT(log, HasSubstr(kept));
  }

  ASSERT_TRUE(files.count("bundle/redaction_report.json"));
  const nlohmann::json report =
      nlohmann::json::parse(files["bundle/redaction_report.json"]);
  const nlohmann::json& counts =
      report["files"][kServerLog.substr(std::string("bundle/").size())];
  EXPECT_GE(counts.value("connection_string", 0), 4) << report.dump();
  EXPECT_GE(counts.value("url_credentials", 0), 3) << report.dump();
  EXPECT_GE(counts.value("authorization", 0), 1) << report.dump();
  EXPECT_GE(counts.value("secret_parameter", 0), 5) << report.dump();
  EXPECT_GE(counts.value("private_key", 0), 1) << report.dump();
}

// With --no-redact-logs a log reaches the bundle as the service wrote it,
// while configuration dumps stay masked by their own masks.
TEST_F(CreateCommandSim, NoRedactLogsLeavesLogsAsTheyWere) {
  const std::string line =
      "DEBUG login password=" + sim().secrets().at("redis-password") +
      " marker-" + marker_;
  ASSERT_TRUE(sim()
                  .simctl({"seed-logs", kBundleProject, "korvalen-server",
                           "--text", line})
                  .error.ok());
  for (const auto& [args, env] :
       std::vector<std::pair<std::vector<std::string>,
                             std::map<std::string, std::string>>>{
           {{"--no-redact-logs"}, {}},
           {{}, {{"KORVALEN_NO_REDACT_LOGS", "true"}}}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    testing::ProcessResult result =
        testing::runProcess(createRequest(args, env));
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    std::map<std::string, std::string> files;
    for (const auto& entry : onlyArchive()) files[entry.name] = entry.content;
    EXPECT_THAT(files[kServerLog], HasSubstr(line + "\n"));
    EXPECT_FALSE(files.count("bundle/redaction_report.json"));
    for (const char* dump :
         {"bundle/server/environment.txt", "bundle/server/config.json",
          "bundle/cache/config.txt"}) {
      ASSERT_TRUE(files.count(dump)) << dump;
      for (const std::string& secret : secretValues()) {
        EXPECT_EQ(files[dump].find(secret), std::string::npos) << dump;
      }
    }
    for (const std::string& name : testing::filesIn(output_.path())) {
      std::filesystem::remove(output_.path() + "/" + name);
    }
  }
}

// ---------------------------------------------------------------------------
// The files of a run: what a deployment may hand over, and the archive
// among other users and other runs. A quick deployment, as only files
// matter here.

constexpr const char* kFilesProject = "bundlefiles";

class BundleFilesSim : public CreateRunSim {
 protected:
  static void SetUpTestSuite() {
    bringUp(kFilesProject, {"--profile", "bare"});
  }
};

// The UTC second `offset` seconds from now as a collect id
// (YYYYMMDD_HHMMSS).
std::string collectIdIn(std::chrono::seconds offset) {
  const std::time_t when = std::chrono::system_clock::to_time_t(
      std::chrono::system_clock::now() + offset);
  return fmt::format("{:%Y%m%d_%H%M%S}", fmt::gmtime(when));
}

// The one entry named `name`, or null.
const testing::ArchivedEntry* entryNamed(
    const std::vector<testing::ArchivedEntry>& entries,
    const std::string& name) {
  for (const auto& entry : entries) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

nlohmann::json manifestOf(const std::vector<testing::ArchivedEntry>& entries) {
  const testing::ArchivedEntry* manifest =
      entryNamed(entries, "bundle/bundle_information.json");
  if (manifest == nullptr) return nlohmann::json();
  return nlohmann::json::parse(manifest->content);
}

nlohmann::json collectorNamed(const nlohmann::json& manifest,
                              const std::string& name) {
  for (const auto& collector : manifest.value("collectors", nlohmann::json())) {
    if (collector["name"] == name) return collector;
  }
  return nlohmann::json();
}

struct stat statOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info;
}

// The database container names its log files: a name that climbs out of
// the bundle tree, a name that is a link to a host directory followed by a
// path through it, and a neo4j.log that is a link. Nothing lands outside
// the bundle tree, each bad name is a recorded failure, and the good files
// are in the bundle.
TEST_F(BundleFilesSim, HostileLogNamesOfTheDatabaseStayInsideTheBundle) {
  testing::TempDir host;
  const std::string outputDir = host.join("out");
  // "../../../../tmp/x" from <out>/korvalen_collect_N/bundle/database.
  const std::string climbedTo = host.join("tmp");
  // The link's target: an absolute path both on this host and in the
  // container, so that a copy through the link would land here.
  const std::string linkedDir = host.join("linked");
  std::filesystem::create_directories(climbedTo);
  std::filesystem::create_directories(linkedDir + "/cron.d");
  fault({"file", "database", "/tmp/x", "--content", "climbed out\\n"});
  fault({"file", "database", "/logs/x", "--symlink", linkedDir});
  fault({"file", "database", linkedDir + "/cron.d/evil", "--content",
         "* * * * * root sh -c 'echo owned'\\n"});
  fault({"file", "database", "/logs/neo4j.log", "--symlink", "/dev/stdout"});
  fault({"file", "database", "/logs/query.log", "--content",
         "MATCH (n) RETURN n\\n"});
  fault({"exec", "--service", "database", "--contains", "ls -1", "--stdout",
         "../../../../tmp/x\\ndebug.log\\nneo4j.log\\nquery.log\\nx\\n"
         "x/cron.d/evil\\n",
         "--exit", "0"});

  const testing::ProcessResult result =
      runCreateIn(outputDir, {"--include-queries"});

  ASSERT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_THAT(testing::filesIn(climbedTo), IsEmpty());
  EXPECT_THAT(testing::filesIn(linkedDir + "/cron.d"), IsEmpty());
  EXPECT_THAT(testing::filesIn(host.path()),
              ElementsAre("linked", "out", "tmp"));
  const std::vector<std::string> names = testing::filesIn(outputDir);
  ASSERT_THAT(names, SizeIs(1)) << "only the archive";

  const auto entries = testing::readArchive(outputDir + "/" + names[0]);
  std::vector<std::string> databaseEntries;
  for (const auto& entry : entries) {
    if (entry.name.rfind("bundle/database/", 0) == 0) {
      databaseEntries.push_back(entry.name);
      EXPECT_EQ(entry.type, AE_IFREG) << entry.name;
    }
  }
  EXPECT_THAT(databaseEntries, ElementsAre("bundle/database/debug.log",
                                           "bundle/database/query.log"));
  const testing::ArchivedEntry* queries =
      entryNamed(entries, "bundle/database/query.log");
  ASSERT_NE(queries, nullptr);
  EXPECT_EQ(queries->content, "MATCH (n) RETURN n\n");

  const nlohmann::json databaseLogs =
      collectorNamed(manifestOf(entries), "database-logs");
  EXPECT_EQ(databaseLogs["status"], "failed") << databaseLogs.dump();
  const std::string reason = databaseLogs.value("reason", "");
  EXPECT_THAT(reason, StartsWith("partial database log collection: "));
  for (const std::string refused :
       {R"(unsafe file name "../../../../tmp/x": holds a "/")",
        R"(unsafe file name "x/cron.d/evil": holds a "/")",
        "neo4j.log: copied as a symbolic link, not a regular file",
        "x: copied as a symbolic link, not a regular file"}) {
    EXPECT_THAT(reason, HasSubstr(refused));
  }
}

// Someone else prepared the archive names of the coming minutes: a link
// at each support_bundle_<second>.tar.gz to a file of theirs, and a file of
// their own at each _2 name. The run changes none of them and publishes its
// bundle under the next free name, readable by its owner only, whatever
// the umask.
TEST_F(BundleFilesSim, ArchiveNamesTakenByOthersAreLeftAlone) {
  testing::TempDir elsewhere;
  const std::string victim = elsewhere.join("victim");
  testing::writeTestFile(victim, "not an archive\n");
  constexpr uid_t kOtherUser = 65534;
  std::set<std::string> planted;
  for (std::chrono::seconds offset = -2s; offset < 600s; ++offset) {
    const std::string id = collectIdIn(offset);
    const std::string link =
        output_.join(fmt::format("support_bundle_{}.tar.gz", id));
    const std::string theirs =
        output_.join(fmt::format("support_bundle_{}_2.tar.gz", id));
    ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0) << link;
    testing::writeTestFile(theirs, "their own file\n");
    ASSERT_EQ(::chown(theirs.c_str(), kOtherUser, kOtherUser), 0);
    ASSERT_EQ(::chmod(theirs.c_str(), 0644), 0);
    planted.insert(link);
    planted.insert(theirs);
  }

  const mode_t previousUmask = ::umask(0);
  const testing::ProcessResult result = runCreate({});
  ::umask(previousUmask);

  ASSERT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_TRUE(testing::readFileOrEmpty(victim) == "not an archive\n")
      << "the link's target was written";
  std::vector<std::string> made;
  for (const std::string& name : testing::filesIn(output_.path())) {
    const std::string path = output_.join(name);
    if (!planted.count(path)) {
      made.push_back(path);
      continue;
    }
    const struct stat info = statOf(path);
    if (S_ISLNK(info.st_mode)) {
      EXPECT_EQ(std::filesystem::read_symlink(path), victim) << path;
    } else {
      EXPECT_TRUE(testing::readFileOrEmpty(path) == "their own file\n") << path;
      EXPECT_EQ(info.st_uid, kOtherUser) << path;
      EXPECT_EQ(info.st_mode & 07777, 0644u) << path;
    }
  }
  ASSERT_THAT(made, SizeIs(1)) << "one archive, no staging directory";
  EXPECT_THAT(made[0], ::testing::MatchesRegex(
                           ".*/support_bundle_[0-9]{8}_[0-9]{6}_3\\.tar\\.gz"));
  const struct stat info = statOf(made[0]);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_uid, ::geteuid());
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_THAT(result.err, HasSubstr("path=" + made[0]));
  const nlohmann::json manifest = manifestOf(testing::readArchive(made[0]));
  EXPECT_THAT(made[0], HasSubstr(manifest.value("collect_id", "?")));
}

// The content of the only entry whose name starts with `prefix` and ends
// with `suffix`; empty (and a failure) otherwise.
std::string onlyEntryText(const std::vector<testing::ArchivedEntry>& entries,
                          const std::string& prefix,
                          const std::string& suffix) {
  std::vector<const testing::ArchivedEntry*> found;
  for (const auto& entry : entries) {
    if (entry.name.starts_with(prefix) && entry.name.ends_with(suffix)) {
      found.push_back(&entry);
    }
  }
  EXPECT_THAT(found, SizeIs(1)) << prefix << "*" << suffix;
  return found.size() == 1 ? found.front()->content : "";
}

// `--since` narrows the service logs to the window, with `--log-lines` on
// top, and the manifest names the window's start in UTC after its existing
// keys. An hour apart, the seeded lines 8 to 10 lie inside a window of the
// last two and a half hours, line 7 outside it.
TEST_F(BundleFilesSim, SinceNarrowsTheServiceLogsAndTheManifestNamesIt) {
  CommandOutput seeded =
      sim().simctl({"seed-logs", kFilesProject, "korvalen-server", "--lines",
                    "11", "--span", "36000", "--width", "60"});
  ASSERT_TRUE(seeded.error.ok()) << seeded.output;
  const auto start = std::chrono::floor<std::chrono::seconds>(
      std::chrono::system_clock::now() - 150min);
  const std::string inUtc = fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", start);
  // The same point as a time two hours east of UTC.
  const std::string withOffset =
      fmt::format("{:%Y-%m-%dT%H:%M:%S}+02:00", start + 2h);
  const std::string serverLogs = "bundle/logs/korvalen-server/";

  const testing::ProcessResult windowed = runCreate({"--since", withOffset});
  ASSERT_EQ(windowed.exitStatus, 0) << windowed.err;
  const std::vector<testing::ArchivedEntry> entries = onlyArchive();
  const std::string log = onlyEntryText(entries, serverLogs, ".log");
  EXPECT_THAT(log, HasSubstr("seeded log line 0000008"));
  EXPECT_THAT(log, HasSubstr("seeded log line 0000010"));
  EXPECT_THAT(log, Not(HasSubstr("seeded log line 0000007")));
  const testing::ArchivedEntry* manifestEntry =
      entryNamed(entries, "bundle/bundle_information.json");
  ASSERT_NE(manifestEntry, nullptr);
  const nlohmann::ordered_json manifest =
      nlohmann::ordered_json::parse(manifestEntry->content);
  EXPECT_EQ(manifest.value("since", ""), inUtc);
  // Right after the collectors, the last of the keys that were there before
  // it (the findings came after it).
  std::vector<std::string> keys;
  for (auto it = manifest.begin(); it != manifest.end(); ++it) {
    keys.push_back(it.key());
  }
  const auto since = std::find(keys.begin(), keys.end(), "since");
  ASSERT_NE(since, keys.end());
  ASSERT_NE(since, keys.begin());
  EXPECT_EQ(*(since - 1), "collectors") << "after the existing keys";
  std::filesystem::remove_all(output_.path());
  std::filesystem::create_directory(output_.path());

  const testing::ProcessResult both =
      runCreate({"--since", "2h30m", "--log-lines", "1"});
  ASSERT_EQ(both.exitStatus, 0) << both.err;
  const std::vector<testing::ArchivedEntry> narrow = onlyArchive();
  const std::string last = onlyEntryText(narrow, serverLogs, ".log");
  EXPECT_EQ(std::count(last.begin(), last.end(), '\n'), 1) << last;
  EXPECT_THAT(last, Not(HasSubstr("seeded log line 0000007")));
  EXPECT_TRUE(manifestOf(narrow).contains("since"));
}

// Two operators run `create` at once. When both runs get the same collect
// id, both archives stay, each whole, under two names.
TEST_F(BundleFilesSim, TwoRunsInTheSameSecondBothKeepTheirArchives) {
  // The runs start together, yet may straddle a second boundary; that only
  // asks for another try.
  for (int attempt = 0; attempt < 4; ++attempt) {
    testing::TempDir output;
    testing::ProcessResult first;
    std::thread other([&] { first = runCreateIn(output.path(), {}); });
    const testing::ProcessResult second = runCreateIn(output.path(), {});
    other.join();
    ASSERT_EQ(first.exitStatus, 0) << first.err;
    ASSERT_EQ(second.exitStatus, 0) << second.err;

    const std::vector<std::string> names = testing::filesIn(output.path());
    ASSERT_THAT(names, SizeIs(2));
    std::set<std::string> ids;
    for (const std::string& name : names) {
      const nlohmann::json manifest =
          manifestOf(testing::readArchive(output.join(name)));
      ASSERT_TRUE(manifest.is_object()) << name;
      ids.insert(manifest["collect_id"].get<std::string>());
    }
    if (ids.size() == 2) continue;
    const std::string id = *ids.begin();
    EXPECT_THAT(names,
                ElementsAre(fmt::format("support_bundle_{}.tar.gz", id),
                            fmt::format("support_bundle_{}_2.tar.gz", id)));
    for (const testing::ProcessResult* run : {&std::as_const(first), &second}) {
      EXPECT_THAT(run->err,
                  HasSubstr("path=" + output.path() + "/support_bundle_" + id));
    }
    return;
  }
  FAIL() << "every pair of runs straddled a second boundary";
}

// Beside the interrupts of CreateCommandSim.InterruptAnywhereLeavesNothing:
// a Neo4j log of a terabyte (sparse, so it costs no disk space) makes
// packing take hours, so only a packer that watches the interrupt ends
// before the test gives up on it.
TEST_F(BundleFilesSim, InterruptDuringPackingOfALargeBundleStopsIt) {
  fault({"file", "database", "/logs/huge.log", "--sparse", "1T"});
  const testing::ProcessResult result =
      runCreate({"--include-queries"},
                {SIGINT, "Creating bundle archive...", 500ms, 60s});
  EXPECT_FALSE(result.killed) << "still running a minute after the signal";
  expectInterruptedRunLeftNothing(result);
}

}  // namespace create_command_sim_test
}  // namespace korvalen
