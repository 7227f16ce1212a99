// The tool against a simulated Kubernetes namespace: a fake kubectl whose
// pods run in the same sandboxes as the Compose deployments (real Redis,
// PostgreSQL and RabbitMQ). The namespace has a side container in the API
// server's pod and two task-manager-db pods of which the second is the
// CloudNativePG primary (the first runs no PostgreSQL at all).
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "env/korvalen_ops.h"
#include "env/text_lines.h"
#include "support/log_capture.h"
#include "support/run_process.h"
#include "support/sim_deployment.h"
#include "support/test_archive.h"
#include "support/test_files.h"
#include "support/test_ops.h"

namespace korvalen {
namespace kubernetes_namespace_sim_test {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;

constexpr const char* kNamespace = "k8sbundle";
const std::string kNameQuery =
    R"(jsonpath={range .items[*]}{.metadata.name}{"\n"}{end})";

bool processAlive(int pid) {
  return std::filesystem::exists(fmt::format("/proc/{}/status", pid));
}

class KubernetesNamespaceSim : public testing::SimDeploymentTest {
 protected:
  static void SetUpTestSuite() {
    bringUp(kNamespace, {"--platform", "kubernetes", "--profile", "full",
                         "--sidecar", "korvalen-server=log-shipper",
                         "--standby", "task-manager-db=cnpg"});
  }

  void TearDown() override {
    consumeError(sim().simctl({"fault", kNamespace, "clear"}));
    consumeError(sim().simctl({"fault", "cluster-allowed"}));
  }

  testing::ProcessResult runTool(const std::vector<std::string>& args) {
    return testing::runProcess(
        {KORVALEN_BINARY, args, sim().environment(), ""});
  }

  // Pod names through the fake kubectl, as an operator would list them.
  std::vector<std::string> pods(const std::string& selector) {
    testing::ProcessResult listed = testing::runProcess(
        {"kubectl",
         {"get", "pods", "-n", kNamespace, "-l", selector, "-o", kNameQuery},
         sim().environment(),
         ""});
    EXPECT_EQ(listed.exitStatus, 0) << listed.err;
    return nonEmptyLines(listed.out);
  }

  std::unique_ptr<KorvalenOps> namespaceOps() {
    Configuration config;
    config.k8sNamespace = kNamespace;
    return testing::makeTestOps(std::move(config));
  }

  // The main process ids of a service's sandboxes (their pods' containers).
  std::vector<int> mainPids(const std::string& service) {
    CommandOutput status = sim().simctl({"status", kNamespace, "--json"});
    EXPECT_TRUE(status.error.ok()) << status.output;
    std::vector<int> pids;
    const nlohmann::json report = nlohmann::json::parse(status.output);
    for (const auto& c : report[0]["containers"]) {
      if (c["service"] == service && c["pid"].is_number()) {
        pids.push_back(c["pid"].get<int>());
      }
    }
    return pids;
  }
};

// A page that loads an image from elsewhere and runs a failing script: the
// browser check must see its request and its console error, or it could
// not see them in the report either.
constexpr std::string_view kControlPage =
    R"(<!DOCTYPE html><html><head><meta charset="utf-8"><title>control</title>)"
    R"(</head><body><img src="http://report-control.invalid/x.png">)"
    R"(<script>notDefinedAnywhere();</script></body></html>)";

// What headless Chromium, offline, made of the report page (and of the
// control page beside it): tests/python/report_in_browser.py.
nlohmann::json openInBrowser(const std::string& reportHtml) {
  testing::TempDir dir;
  testing::writeTestFile(dir.join("report.html"), reportHtml);
  testing::writeTestFile(dir.join("control.html"), kControlPage);
  testing::ProcessResult run = testing::runProcess(
      {"/usr/bin/python3",
       {"-B", KORVALEN_SOURCE_DIR "/tests/python/report_in_browser.py",
        dir.join("report.html"), dir.join("control.html")},
       {{"PATH", "/usr/bin:/bin"}, {"HOME", dir.path()}},
       ""});
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  if (run.exitStatus != 0) return nlohmann::json::object();
  return nlohmann::json::parse(run.out);
}

// The rows of a table of the page, its header row left out.
std::vector<std::vector<std::string>> tableRows(const nlohmann::json& page,
                                                const std::string& id) {
  std::vector<std::vector<std::string>> rows;
  if (!page["tables"].contains(id)) return rows;
  for (const auto& row : page["tables"][id]) rows.push_back(row);
  if (!rows.empty()) rows.erase(rows.begin());
  return rows;
}

// The report of a run, opened offline in a browser, shows that run: every
// collector of the manifest with its status, the API server's restart,
// each finding, and the markup line as
// text; it loads nothing and the console stays empty.
void expectReportShowsTheRun(const std::string& reportHtml,
                             const nlohmann::json& manifest,
                             const std::string& serverPod) {
  ASSERT_FALSE(reportHtml.empty()) << "no report.html in the bundle";
  const nlohmann::json runs = openInBrowser(reportHtml);
  ASSERT_TRUE(runs.contains("page") && runs.contains("control")) << runs;
  const nlohmann::json& control = runs["control"];
  EXPECT_THAT(control["requests"].dump(), HasSubstr("report-control.invalid"))
      << "the check sees a page's request";
  EXPECT_THAT(control["console"].dump(), HasSubstr("notDefinedAnywhere"))
      << "the check sees a page's console error";

  const nlohmann::json& page = runs["page"];
  EXPECT_EQ(page["exit"], 0);
  EXPECT_THAT(page["requests"], IsEmpty()) << page["requests"];
  EXPECT_THAT(page["console"], IsEmpty()) << page["console"];
  for (const char* loader : {"script", "img", "link", "iframe", "object"}) {
    EXPECT_FALSE(page["elements"].contains(loader)) << loader;
  }
  for (const auto& link : page["links"]) {
    const std::string href = link;
    EXPECT_EQ(href.find(':'), std::string::npos)
        << "leaves the bundle: " << href;
  }

  const auto collectors = tableRows(page, "collectors-table");
  ASSERT_EQ(collectors.size(), manifest["collectors"].size());
  for (std::size_t i = 0; i < collectors.size(); ++i) {
    EXPECT_EQ(collectors[i][0], manifest["collectors"][i]["name"]);
    EXPECT_EQ(collectors[i][1], manifest["collectors"][i]["status"]);
  }

  // Service, container, state, status, restarts, last exit.
  std::map<std::string, std::vector<std::string>> containers;
  for (const auto& row : tableRows(page, "services-table")) {
    if (row.size() == 6) containers[row[1]] = row;
  }
  const auto restarted = containers[serverPod + "_korvalen-server"];
  ASSERT_EQ(restarted.size(), 6u) << page["tables"]["services-table"];
  EXPECT_EQ(restarted[0], "korvalen-server");
  EXPECT_EQ(restarted[2], "running");
  EXPECT_NE(restarted[4], "0") << "the killed container restarted";
  EXPECT_EQ(containers[serverPod + "_log-shipper"].at(4), "0");

  const auto findings = tableRows(page, "findings-table");
  const nlohmann::json listed =
      manifest.value("findings", nlohmann::json::array());
  ASSERT_EQ(findings.size(), listed.size());
  for (const auto& finding : listed) {
    bool shown = false;
    for (const auto& row : findings) {
      shown = shown || (row[1] == finding["rule"].get<std::string>() &&
                        row[3] == finding["summary"].get<std::string>());
    }
    EXPECT_TRUE(shown) << finding;
  }

  // Service, log files, lines, errors, warnings: the markup line counted as
  // an error of task-manager-db, never run.
  for (const auto& row : tableRows(page, "log-activity-table")) {
    if (row[0] == "task-manager-db") {
      EXPECT_NE(row[3], "0");
    }
  }
  EXPECT_THAT(reportHtml, Not(HasSubstr("<script>alert")));
}

// What a backup left in its directory besides the deployment's lock file,
// which stays for the next run.
std::vector<std::string> archivesIn(const testing::TempDir& dir) {
  std::vector<std::string> found;
  for (const std::string& name : testing::filesIn(dir.path())) {
    if (!name.starts_with(".korvalen_backup_lock_")) found.push_back(name);
  }
  return found;
}

TEST_F(KubernetesNamespaceSim, ListAndDetectFindTheNamespace) {
  testing::ProcessResult list = runTool({"environment", "list"});
  ASSERT_EQ(list.exitStatus, 0) << list.err;
  EXPECT_EQ(list.out, fmt::format("  {}\n", kNamespace));
  EXPECT_THAT(list.err, HasSubstr("Kubernetes namespaces:"));
  EXPECT_THAT(list.err, Not(HasSubstr("Docker Compose projects:")));

  testing::ProcessResult detect = runTool({"environment", "detect"});
  ASSERT_EQ(detect.exitStatus, 0) << detect.err;
  EXPECT_THAT(detect.err,
              HasSubstr(fmt::format("Detected kubernetes environment ({})",
                                    kNamespace)));
  EXPECT_THAT(detect.err, HasSubstr(fmt::format("Target: {}", kNamespace)));
}

// A refused cluster-wide listing is reported; naming the namespace needs
// only rights in it.
TEST_F(KubernetesNamespaceSim, AForbiddenClusterWideListing) {
  ASSERT_TRUE(sim().simctl({"fault", "cluster-forbidden"}).error.ok());
  testing::ProcessResult list = runTool({"environment", "list"});
  EXPECT_EQ(list.exitStatus, 0) << list.err;
  EXPECT_EQ(list.out, "");
  EXPECT_THAT(list.err, HasSubstr("No Korvalen deployments detected"));

  testing::ProcessResult detect = runTool({"environment", "detect"});
  EXPECT_EQ(detect.exitStatus, 1);
  EXPECT_THAT(detect.err,
              HasSubstr("environment detection errors: kubernetes: "
                        "insufficient permissions to list pods across "
                        "namespaces; try specifying --k8s-namespace "
                        "explicitly: exit status 1"));

  testing::ProcessResult named =
      runTool({"environment", "detect", "--k8s-namespace", kNamespace});
  EXPECT_EQ(named.exitStatus, 0) << named.err;
}

// The secret reaches the primary's real PostgreSQL on kubectl's standard
// input; the standby pod listed first has no server to answer.
TEST_F(KubernetesNamespaceSim, PasswordReachesThePrimaryOnlyThroughStdin) {
  const std::string password = sim().secrets().at("postgres-password");
  std::unique_ptr<KorvalenOps> ops = namespaceOps();
  testing::LogCapture log;
  sim().clearInvocations();
  const Command psql{"psql", "-h",      "127.0.0.1", "-U",      "prefect",
                     "-d",   "prefect", "-tAc",      "select 1"};
  for (const std::string& user : {std::string(), std::string("postgres")}) {
    SCOPED_TRACE(user.empty() ? "container's user" : "as " + user);
    CommandOutput query =
        ops->exec(Context::background(), "task-manager-db", psql,
                  ExecOptions{user, {}, {{"PGPASSWORD", password}}});
    ASSERT_TRUE(query.error.ok()) << query.error.message() << query.output;
    EXPECT_EQ(query.output, "1");
  }
  CommandOutput refused =
      ops->exec(Context::background(), "task-manager-db", psql);
  EXPECT_FALSE(refused.error.ok()) << "the password is what let psql in";

  std::set<std::string> execPods;
  for (const nlohmann::json& call : sim().invocations()) {
    if (call["program"] == "kubectl" && call["argv"][0] == "exec") {
      const std::size_t podAt = call["argv"][1] == "-i" ? 4 : 3;
      execPods.insert(call["argv"][podAt].get<std::string>());
    }
  }
  EXPECT_EQ(execPods, std::set<std::string>{"korvalen-task-manager-db-1"});
  const std::string invocations = sim().invocationLog();
  EXPECT_THAT(invocations, HasSubstr("PGPASSWORD"));
  EXPECT_THAT(invocations, HasSubstr("\"stdin\": \"pipe\""));
  EXPECT_THAT(invocations, Not(HasSubstr(password)));
  for (const auto& line : log.lines()) {
    EXPECT_THAT(line.dump(), Not(HasSubstr(password)));
  }
}

TEST_F(KubernetesNamespaceSim, CreateCollectsTheNamespace) {
  // A crash of the API server's main container: the pod keeps its name and
  // counts a restart.
  const std::vector<std::string> servers =
      pods("app.kubernetes.io/component=korvalen-server");
  ASSERT_THAT(servers, SizeIs(1));
  const std::string server = servers[0];
  ASSERT_TRUE(sim().simctl({"kill", kNamespace, "korvalen-server"}).error.ok());
  // A log line that is markup: the report must show it as text.
  for (int pid : mainPids("task-manager-db")) {
    std::ofstream stderrOfMain(fmt::format("/proc/{}/fd/2", pid));
    stderrOfMain << "2026-01-02 03:04:05.678 UTC [77] FATAL:  role "
                    "\"<script>alert(1)</script>\" does not exist\n";
  }
  std::this_thread::sleep_for(3s);  // restart back-off and start-up

  // The workers log a connection string with the database password: the
  // bundle holds it redacted, and its report says where.
  ASSERT_TRUE(sim()
                  .simctl({"seed-logs", kNamespace, "task-worker", "--text",
                           "DEBUG engine postgresql://prefect:" +
                               sim().secrets().at("postgres-password") +
                               "@task-manager-db:5432/prefect"})
                  .error.ok());

  testing::TempDir output;
  sim().clearInvocations();
  testing::ProcessResult result =
      runTool({"create", "--k8s-namespace", kNamespace, "--benchmark",
               "--output-dir", output.path()});
  const std::vector<nlohmann::json> calls = sim().invocations();
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  std::vector<std::string> names = testing::filesIn(output.path());
  ASSERT_THAT(names, SizeIs(1));
  std::vector<testing::ArchivedEntry> entries =
      testing::readArchive(output.path() + "/" + names[0]);
  std::set<std::string> files;
  std::string manifestText;
  std::string redactionReport;
  std::string reportHtml;
  for (const auto& entry : entries) {
    if (entry.type == AE_IFREG) files.insert(entry.name);
    if (entry.name == "bundle/bundle_information.json") {
      manifestText = entry.content;
    }
    if (entry.name == "bundle/redaction_report.json") {
      redactionReport = entry.content;
    }
    if (entry.name == "bundle/report.html") {
      reportHtml = entry.content;
      EXPECT_EQ(entry.perm & 0777, 0600u) << "owner-only like the logs";
    }
  }
  const nlohmann::json redacted =
      nlohmann::json::parse(redactionReport, nullptr, false);
  ASSERT_TRUE(redacted.is_object()) << redactionReport;
  int workerLogsRedacted = 0;
  for (const auto& [path, counts] : redacted["files"].items()) {
    if (path.starts_with("logs/task-worker/") &&
        counts.value("connection_string", 0) >= 1) {
      ++workerLogsRedacted;
    }
  }
  EXPECT_EQ(workerLogsRedacted, 2) << redactionReport;

  std::vector<std::string> expected = {
      "bundle/report.html",
      "bundle/logs/korvalen-server/" + server + "_korvalen-server.log",
      "bundle/logs/korvalen-server/" + server + "_korvalen-server.previous.log",
      "bundle/logs/korvalen-server/" + server + "_log-shipper.log",
      "bundle/logs/task-manager-db/korvalen-task-manager-db-0.log",
      "bundle/logs/task-manager-db/korvalen-task-manager-db-1.log",
      "bundle/logs/database/korvalen-database-0.log",
      "bundle/database/neo4j.log",
      "bundle/cache/info.txt",
      "bundle/message-queue/queues.txt",
      "bundle/server/version.txt",
      "bundle/server/info.json",
      "bundle/metrics/metrics.txt",
      "bundle/benchmark/benchmark.json",
      "bundle/telemetry/telemetry-export.json",
      "bundle/task-manager/flow-runs.json",
  };
  const std::vector<std::string> workers =
      pods("app.kubernetes.io/component=task-worker");
  ASSERT_THAT(workers, SizeIs(2));
  for (const std::string& worker : workers) {
    expected.push_back("bundle/logs/task-worker/" + worker + ".log");
    expected.push_back("bundle/task-worker/" + worker + "/version.txt");
  }
  for (const std::string& path : expected) {
    EXPECT_TRUE(files.count(path)) << "missing " << path;
  }
  EXPECT_FALSE(files.count("bundle/logs/korvalen-server/" + server +
                           "_log-shipper.previous.log"))
      << "the side container did not restart";
  for (const std::string& path : files) {
    EXPECT_EQ(path.find(".err.txt"), std::string::npos)
        << "a dump failed: " << path;
  }

  nlohmann::json manifest = nlohmann::json::parse(manifestText);
  EXPECT_EQ(manifest["environment"], "kubernetes");
  EXPECT_EQ(manifest["korvalen_version"], "2.3.0")
      << "the version printed in a pod with two containers";
  EXPECT_EQ(manifest["edition"], "community") << "from the Helm chart";
  EXPECT_EQ(manifest["helm"], nlohmann::json({{"release_name", "korvalen"},
                                              {"chart", "korvalen"},
                                              {"chart_version", "2.3.0"}}));
  for (const auto& collector : manifest["collectors"]) {
    if (collector["name"] == "backup") continue;
    EXPECT_EQ(collector["status"], "success") << collector.dump();
  }
  expectReportShowsTheRun(reportHtml, manifest, server);

  for (const auto& [name, secret] : sim().secrets()) {
    if (secret.size() < 6) continue;
    EXPECT_EQ(result.err.find(secret), std::string::npos) << name;
    for (const auto& entry : entries) {
      EXPECT_EQ(entry.content.find(secret), std::string::npos)
          << name << " leaked into " << entry.name;
    }
  }

  // The pod cache: whatever number of commands run in a service's pod, its
  // selector query is sent once for them. Every other selector query
  // belongs to a listing of the service's replicas (skip rules, log and
  // state collectors), which asks for each pod's container statuses once.
  std::map<std::string, int> selectorQueries;
  std::map<std::string, int> statusQueries;
  std::map<std::string, int> commandsInPod;
  for (const nlohmann::json& call : calls) {
    if (call["program"] != "kubectl") continue;
    const std::vector<std::string> argv = call["argv"];
    if (argv.size() == 8 && argv[0] == "get" && argv[1] == "pods" &&
        argv[4] == "-l") {
      ++selectorQueries[argv[5].substr(argv[5].find('=') + 1)];
    } else if (argv.size() == 7 && argv[0] == "get" && argv[1] == "pod" &&
               argv[6].find("containerStatuses") != std::string::npos) {
      ++statusQueries[argv[2]];
    } else if (argv[0] == "exec") {
      // Into a service: "exec" ["-i"] "-n" NS POD "--" ...; a replica's
      // exec names its container with "-c" instead of the "--".
      const std::size_t podAt = argv[1] == "-i" ? 4 : 3;
      if (argv[podAt + 1] == "--") ++commandsInPod[argv[podAt]];
    } else if (argv[0] == "cp") {
      const std::string& remote =
          argv[1].find(':') != std::string::npos ? argv[1] : argv[2];
      const std::size_t slash = remote.find('/');
      ++commandsInPod[remote.substr(slash + 1, remote.find(':') - slash - 1)];
    }
  }
  // The Prefect events program is copied into one task-worker pod (kubectl
  // cp reaches one pod) and removed from that pod only.
  std::set<std::string> copiedInto;
  std::set<std::string> removedFrom;
  for (const nlohmann::json& call : calls) {
    if (call["program"] != "kubectl") continue;
    const std::vector<std::string> argv = call["argv"];
    if (argv[0] == "cp" && argv.size() == 3 &&
        argv[2].find("/tmp/korvalenops_collect_") != std::string::npos) {
      copiedInto.insert(argv[2].substr(
          argv[2].find('/') + 1, argv[2].find(':') - argv[2].find('/') - 1));
    }
    if (argv[0] == "exec" && argv.size() > 3 && argv[argv.size() - 3] == "rm" &&
        argv.back().starts_with("/tmp/korvalenops_collect_")) {
      removedFrom.insert(argv[argv[1] == "-i" ? 4 : 3]);
    }
  }
  EXPECT_THAT(copiedInto, SizeIs(1));
  EXPECT_EQ(removedFrom, copiedInto);

  for (const char* service : {"korvalen-server", "task-worker", "database",
                              "message-queue", "cache"}) {
    SCOPED_TRACE(service);
    const std::vector<std::string> servicePods =
        pods(std::string("app.kubernetes.io/component=") + service);
    int listings = 0;
    int commands = 0;
    for (const std::string& pod : servicePods) {
      listings = std::max(listings, statusQueries[pod]);
      commands += commandsInPod[pod];
    }
    EXPECT_GT(commands, 1) << "several commands ran in the service's pod";
    EXPECT_EQ(selectorQueries[service] - listings, 1)
        << "one pod lookup for " << commands << " commands";
  }
}

// Stopping scales the workload to 0, which really ends its processes;
// starting brings back the count it had.
TEST_F(KubernetesNamespaceSim, StopAndStartScaleTheWorkload) {
  std::unique_ptr<KorvalenOps> ops = namespaceOps();
  const std::vector<int> before = mainPids("task-worker");
  ASSERT_THAT(before, SizeIs(2));
  const std::vector<std::string> oldPods =
      pods("app.kubernetes.io/component=task-worker");
  ASSERT_TRUE(ops->stopServices(Context::background(), {"task-worker"}).ok());

  auto deadline = std::chrono::steady_clock::now() + 30s;
  bool running = true;
  while (running && std::chrono::steady_clock::now() < deadline) {
    Expected<bool> state =
        ops->isServiceRunning(Context::background(), "task-worker");
    ASSERT_TRUE(state.ok()) << state.error().message();
    running = *state;
    if (running) std::this_thread::sleep_for(200ms);
  }
  EXPECT_FALSE(running);
  for (int pid : before) EXPECT_FALSE(processAlive(pid)) << pid;

  ASSERT_TRUE(ops->startServices(Context::background(), {"task-worker"}).ok());
  const std::vector<std::string> newPods =
      pods("app.kubernetes.io/component=task-worker");
  EXPECT_THAT(newPods, SizeIs(2)) << "the saved count, not 1";
  for (const std::string& pod : newPods) {
    EXPECT_THAT(oldPods, Not(Contains(pod)));
  }
  EXPECT_TRUE(
      ops->isServiceRunning(Context::background(), "task-worker").value());
  CommandOutput echo =
      ops->exec(Context::background(), "task-worker", {"echo", "back"});
  EXPECT_EQ(echo.output, "back") << echo.error.message();
}

// A Community backup of the namespace: the application workloads are
// scaled to 0 and back to their saved replica counts, Neo4j is frozen for
// the dump and let go, and the archive checks out.
TEST_F(KubernetesNamespaceSim,
       CommunityBackupScalesDownAndRestoresTheReplicas) {
  testing::TempDir backups;
  testing::TempDir tmp;
  std::map<std::string, std::string> env = sim().environment();
  env["KORVALEN_BACKUP_DIR"] = backups.path();
  env["KORVALEN_TEST_BACKUP_COMMUNITY_PAUSE"] = "0s";
  env["TMPDIR"] = tmp.path();
  ASSERT_THAT(mainPids("task-worker"), SizeIs(2));
  sim().clearInvocations();

  testing::ProcessResult result = testing::runProcess(
      {KORVALEN_TEST_BINARY,
       {"backup", "create", "--force", "--k8s-namespace", kNamespace},
       env,
       ""});
  const std::vector<nlohmann::json> calls = sim().invocations();
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_THAT(result.err, HasSubstr("Stopping task-worker..."));
  EXPECT_THAT(result.err, HasSubstr("Application services started"));

  // Scaled to 0, then back to the saved count of two.
  std::vector<std::string> scales;
  for (const nlohmann::json& call : calls) {
    const std::string line = call.at("argv").dump();
    if (line.find("\"scale\"") != std::string::npos &&
        line.find("task-worker") != std::string::npos) {
      scales.push_back(line);
    }
  }
  // A start the cluster refused is tried again, and says so; each try asks
  // for the saved count again.
  ASSERT_THAT(scales, SizeIs(::testing::Ge(2u))) << result.err;
  EXPECT_THAT(scales[0], HasSubstr("--replicas=0"));
  for (std::size_t i = 1; i < scales.size(); ++i) {
    EXPECT_THAT(scales[i], HasSubstr("--replicas=2"));
  }
  if (scales.size() > 2) {
    EXPECT_THAT(result.err, HasSubstr("Failed to start task-worker (try 1 of"));
  }
  EXPECT_THAT(pods("app.kubernetes.io/component=task-worker"), SizeIs(2));

  std::vector<std::string> archives = archivesIn(backups);
  ASSERT_THAT(archives, SizeIs(1));
  const std::string archive = backups.join(archives[0]);
  std::map<std::string, std::string> files;
  for (const auto& entry : testing::readArchive(archive)) {
    files[entry.name] = entry.content;
  }
  EXPECT_TRUE(files.contains("backup/database/neo4j.dump"));
  const std::string dump = tmp.join("prefect.dump");
  testing::writeTestFile(dump, files["backup/prefect.dump"]);
  testing::ProcessResult listed =
      testing::runProcess({"pg_restore", {"--list", dump}, {}, ""});
  EXPECT_EQ(listed.exitStatus, 0) << listed.err;

  testing::ProcessResult verified = testing::runProcess(
      {KORVALEN_BINARY, {"backup", "verify", archive}, env, ""});
  EXPECT_EQ(verified.exitStatus, 0) << verified.err;
  EXPECT_TRUE(testing::filesIn(tmp.path()) ==
              std::vector<std::string>{"prefect.dump"});
}

// A bundle of the namespace with a backup: the bundle's backup entry
// carries the new archive's path, and the archive checks out.
TEST_F(KubernetesNamespaceSim, BundleWithBackupRecordsTheArchive) {
  testing::TempDir backups;
  testing::TempDir output;
  std::map<std::string, std::string> env = sim().environment();
  env["KORVALEN_BACKUP_DIR"] = backups.path();
  env["KORVALEN_TEST_BACKUP_COMMUNITY_PAUSE"] = "0s";
  testing::ProcessResult result =
      testing::runProcess({KORVALEN_TEST_BINARY,
                           {"create", "--include-backup", "--k8s-namespace",
                            kNamespace, "--output-dir", output.path()},
                           env,
                           ""});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  std::vector<std::string> archives = archivesIn(backups);
  ASSERT_THAT(archives, SizeIs(1)) << result.err;
  std::vector<std::string> bundles = testing::filesIn(output.path());
  ASSERT_THAT(bundles, SizeIs(1));
  nlohmann::json manifest;
  for (const auto& entry : testing::readArchive(output.join(bundles[0]))) {
    if (entry.name == "bundle/bundle_information.json") {
      manifest = nlohmann::json::parse(entry.content);
    }
  }
  const nlohmann::json& backup = manifest.at("collectors").back();
  EXPECT_EQ(backup["name"], "backup");
  EXPECT_EQ(backup["status"], "success") << backup.dump();
  EXPECT_EQ(backup["artifact"], backups.join(archives[0]));
  testing::ProcessResult verified =
      testing::runProcess({KORVALEN_BINARY,
                           {"backup", "verify", backups.join(archives[0])},
                           env,
                           ""});
  EXPECT_EQ(verified.exitStatus, 0) << verified.err;
  EXPECT_THAT(pods("app.kubernetes.io/component=task-worker"), SizeIs(2));
}

}  // namespace kubernetes_namespace_sim_test
}  // namespace korvalen
