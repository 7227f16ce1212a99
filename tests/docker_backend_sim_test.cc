// The Docker backend and the facade against a simulated deployment.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "core/read_to_end.h"
#include "env/docker/docker_backend.h"
#include "env/korvalen_ops.h"
#include "exec/timeout_error.h"
#include "support/log_capture.h"
#include "support/run_korvalen.h"
#include "support/sim_deployment.h"
#include "support/test_files.h"
#include "support/test_ops.h"

namespace korvalen {
namespace docker_backend_sim_test {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

constexpr const char* kDockerProject = "envdocker";

// Each test gets a fresh facade over one simulated deployment that the whole suite shares. Tests
// that change the simulation (a second project, a stopped service, an engine fault, a missing
// image) put it back before they end, so later tests again see the bare profile.
class DockerSim : public testing::SimDeploymentTest {
 protected:
  // Runs once, before any test of the suite, so every test here reads the same containers and
  // secrets.
  static void SetUpTestSuite() {
    bringUp(kDockerProject, {"--profile", "bare"});
  }

  // A facade over the real executor, with nothing configured.
  static std::unique_ptr<KorvalenOps> freshOps() {
    return testing::makeTestOps();
  }

  // Detection runs through ensureBackend, and a failure is recorded with its message. The
  // reference comes from the facade passed in, so callers use it only while that same ops object
  // lives.
  static EnvironmentBackend& selected(KorvalenOps& ops) {
    Expected<EnvironmentBackend*> backend = ops.ensureBackend();
    EXPECT_TRUE(backend.ok()) << backend.error().message();
    return **backend;
  }
};

// Detection must still settle on envdocker while "shop" is up, because shop is not a Korvalen
// project. Taking the only Korvalen project also fills dockerComposeProject, which the checks
// below read.
TEST_F(DockerSim, DetectsTheOnlyKorvalenProjectAndReadsItsContainers) {
  // A second project that is not Korvalen must not count.
  ASSERT_TRUE(sim().simctl({"up", "shop", "--profile", "other"}).error.ok());
  // Created only after shop is up, so detection sees both projects.
  auto ops = freshOps();
  EnvironmentBackend& backend = selected(*ops);
  const Context bg = Context::background();
  EXPECT_EQ(backend.name(), "docker");
  EXPECT_EQ(ops->config().dockerComposeProject, kDockerProject);

  Expected<std::vector<Replica>> replicas =
      backend.serviceReplicas(bg, "cache");
  ASSERT_TRUE(replicas.ok()) << replicas.error().message();
  ASSERT_EQ(replicas->size(), 1u);
  const ReplicaStatus& status = replicas->front().status;
  // The status is taken from the result itself because its detail text includes uptime. Only the
  // other fields are compared exactly.
  EXPECT_EQ(replicas->front(),
            (Replica{"cache", "", "envdocker-cache-1", false, status}));
  EXPECT_EQ(status.state, "running");
  // Docker's status text for a running container starts with "Up " and is followed by a duration.
  EXPECT_TRUE(status.detail.starts_with("Up ")) << status.detail;
  EXPECT_EQ(status.lastExitCode, std::nullopt);
  // Compose refuses a service without containers; that is no replica.
  Expected<std::vector<Replica>> none = backend.serviceReplicas(bg, "no-such");
  ASSERT_TRUE(none.ok()) << none.error().message();
  EXPECT_THAT(*none, IsEmpty());

  EXPECT_EQ(backend.korvalenEdition(bg).value(), "community");
  EXPECT_EQ(backend.isRunning(bg, "cache").value(), true);
  // "x y" keeps its space through sh -c, so the value reached the container as one variable. echo
  // prints "x y-2\n", and the expected text has no newline, so exec's output comes back with its
  // trailing newline removed.
  EXPECT_EQ(
      ops->exec(Context::background(), "cache", {"sh", "-c", "echo $A-$B"},
                {"", {{"A", "x y"}, {"B", "2"}}, {}})
          .output,
      "x y-2");
  // Restores the shared simulation for the tests that follow.
  EXPECT_TRUE(sim().simctl({"down", "shop"}).error.ok());
}

TEST_F(DockerSim, DiscoversCredentialsVersionAndAddress) {
  auto ops = freshOps();
  // Detection fills the facade's configuration. The passwords are compared with the simulation's
  // own secrets, since those are not fixed strings.
  ASSERT_TRUE(ops->detectEnvironment(Context::background()).ok());
  const auto secrets = sim().secrets();
  const Configuration& config = ops->config();
  EXPECT_EQ(config.neo4jDatabase, "neo4j");
  EXPECT_EQ(config.neo4jUsername, "neo4j");
  EXPECT_EQ(config.neo4jPassword, secrets.at("neo4j-password"));
  EXPECT_EQ(config.postgresDatabase, "prefect");
  EXPECT_EQ(config.postgresUsername, "prefect");
  EXPECT_EQ(config.postgresPassword, secrets.at("postgres-password"));
  EXPECT_EQ(ops->getKorvalenVersion(Context::background()), "2.3.0");
  EXPECT_EQ(ops->getKorvalenInternalAddress(Context::background()),
            "http://korvalen-server:8000");
}

TEST_F(DockerSim, RunsAScriptAndRemovesBothCopies) {
  // Created before the run, so anything logged during it is captured.
  testing::LogCapture log;
  auto ops = freshOps();
  ExecOptions options =
      ops->buildTaskWorkerExecOpts(Context::background(), std::nullopt);
  CommandOutput run = ops->executeScriptWithOpts(
      Context::background(), "task-worker",
      "import os\nprint(os.environ['KORVALEN_ADDRESS'], "
      "os.environ['KORVALEN_PAGINATION_SIZE'])\n",
      "/tmp/korvalen_probe.py", options,
      {"python", "-u", "/tmp/korvalen_probe.py"});
  ASSERT_TRUE(run.error.ok()) << run.error.message() << run.output;
  EXPECT_EQ(run.output, "http://korvalen-server:8000 200\n");
  // The script's output is also logged at info level, line by line.
  EXPECT_THAT(log.messages("info"),
              Contains("http://korvalen-server:8000 200"));
  // test -e fails when the path is absent, so a failed exec means the script file was removed from
  // the container after the run.
  EXPECT_FALSE(ops->exec(Context::background(), "task-worker",
                         {"test", "-e", "/tmp/korvalen_probe.py"})
                   .error.ok());
}

TEST_F(DockerSim, CopiesLogsMetricsAndServiceControl) {
  auto ops = freshOps();
  EnvironmentBackend& backend = selected(*ops);
  testing::TempDir local;
  // Copies a file out of the korvalen-server container to the local temp dir, with kNoLimit on its
  // size.
  ASSERT_TRUE(backend
                  .copyFrom(Context::background(), kNoLimit, "korvalen-server",
                            "/etc/hostname", local.path() + "/hostname")
                  .ok());

  // A replica built by hand, with no status, is enough for asking its logs.
  Replica cache{"cache", "", "envdocker-cache-1", false};
  CommandPipe logs =
      backend.replicaLogs(Context::background(), cache, 5, false, std::nullopt);
  ASSERT_TRUE(logs.error.ok()) << logs.error.message();
  // The reader is read to its end and closed before wait() collects the command's result. Any
  // close error is discarded; only wait's result is checked.
  Expected<std::string> text = readToEnd(*logs.reader);
  consumeError(logs.reader->close());
  EXPECT_TRUE(logs.wait().ok());
  ASSERT_TRUE(text.ok());

  Expected<std::string> metrics = backend.metrics(Context::background());
  ASSERT_TRUE(metrics.ok()) << metrics.error().message();
  EXPECT_THAT(*metrics, HasSubstr("envdocker-cache-1"));

  // The test ends with cache started again, which later tests that exec in cache depend on.
  ASSERT_TRUE(ops->stopServices(Context::background(), {"cache"}).ok());
  EXPECT_EQ(ops->isServiceRunning(Context::background(), "cache").value(),
            false);
  ASSERT_TRUE(ops->startServices(Context::background(), {"cache"}).ok());
  EXPECT_EQ(ops->isServiceRunning(Context::background(), "cache").value(),
            true);
}

TEST_F(DockerSim, BoundedExecEndsWithATimeout) {
  auto ops = freshOps();
  // The 1s bound ends the call long before sleep 30 would finish, and the error is classified as a
  // timeout.
  CommandOutput slow =
      selected(*ops).exec(Context::background(), 1s, "cache", {"sleep", "30"});
  EXPECT_TRUE(isTimeoutError(slow.error)) << slow.error.message();
}

TEST_F(DockerSim, BenchmarkJoinsTheDefaultNetwork) {
  auto ops = freshOps();
  // dynamic_cast to a reference throws std::bad_cast if detection picked another backend, which
  // fails the test.
  auto& docker = dynamic_cast<DockerBackend&>(selected(*ops));
  // Clears earlier calls, so the search below sees only this benchmark's docker invocations.
  sim().clearInvocations();
  Expected<std::string> report = docker.runBenchmark(
      Context::background(), "tavrune/bench:latest", "envdocker-bench");
  ASSERT_TRUE(report.ok()) << report.error().message();
  EXPECT_THAT(*report, HasSubstr("Required"));
  // The network name is the project plus "_default", Compose's default network: envdocker becomes
  // envdocker_default.
  const std::vector<std::string> expected{"run",
                                          "--pull",
                                          "always",
                                          "--rm",
                                          "--name",
                                          "envdocker-bench",
                                          "--network",
                                          "envdocker_default",
                                          "tavrune/bench:latest"};
  bool found = false;
  // Any one exactly matching call is enough. Other docker calls may come before or after it.
  for (const auto& call : sim().invocations()) {
    if (call["argv"] == expected) found = true;
  }
  EXPECT_TRUE(found) << sim().invocationLog();

  // With the image missing, docker run exits 125, and that status appears in the error's prefix.
  ASSERT_TRUE(sim().simctl({"image", "bench-missing"}).error.ok());
  report = docker.runBenchmark(Context::background(), "tavrune/bench:latest",
                               "envdocker-bench");
  ASSERT_FALSE(report.ok());
  EXPECT_THAT(report.error().message(),
              StartsWith("docker run failed: exit status 125: "));
  // Puts the image back for later tests.
  ASSERT_TRUE(sim().simctl({"image", "bench-present"}).error.ok());
}

TEST_F(DockerSim, AnUnreachableEngineIsReportedNotSkipped) {
  ASSERT_TRUE(sim().simctl({"fault", "engine-down"}).error.ok());
  auto ops = freshOps();
  Expected<EnvironmentBackend*> backend = ops->ensureBackend();
  // The engine comes back before the asserts, so a failing assert cannot leave it down for the
  // rest of the suite.
  EXPECT_TRUE(sim().simctl({"fault", "engine-up"}).error.ok());
  ASSERT_FALSE(backend.ok());
  EXPECT_THAT(backend.error().message(),
              StartsWith("environment detection errors: docker: failed to list "
                         "docker compose projects: exit status 1"));
}

TEST_F(DockerSim, EnvironmentCommandsOfTheProgram) {
  // Runs the built program as a child process, with the simulation's environment so that its
  // docker calls reach the simulation.
  testing::ProcessResult list =
      testing::runKorvalen({"environment", "list"}, sim().environment());
  EXPECT_EQ(list.exitStatus, 0) << list.err;
  // Only the project names go to stdout, each indented two spaces. The heading goes to stderr.
  EXPECT_EQ(list.out, "  envdocker\n");
  EXPECT_THAT(list.err, HasSubstr("Docker Compose projects:"));

  testing::ProcessResult detect =
      testing::runKorvalen({"environment", "detect"}, sim().environment());
  EXPECT_EQ(detect.exitStatus, 0) << detect.err;
  EXPECT_EQ(detect.out, "");
  EXPECT_THAT(detect.err, HasSubstr("Detected docker environment (envdocker)"));
  EXPECT_THAT(detect.err, HasSubstr("Target: envdocker"));
  // No secret value may appear in what detect prints.
  for (const auto& [name, value] : sim().secrets()) {
    EXPECT_THAT(detect.err, ::testing::Not(HasSubstr(value))) << name;
  }

  // `compose ls` does not list a configured project; `compose ps` runs for
  // any name, so it is accepted and discovery falls back.
  auto withProject = sim().environment();
  // No project named elsewhere runs. The name is still accepted, and exit status 0 shows that the
  // failed credential fetch is a warning.
  withProject["KORVALEN_PROJECT"] = "elsewhere";
  testing::ProcessResult configured =
      testing::runKorvalen({"environment", "detect"}, withProject);
  EXPECT_EQ(configured.exitStatus, 0) << configured.err;
  EXPECT_THAT(configured.err,
              HasSubstr("Detected docker environment (elsewhere)"));
  EXPECT_THAT(configured.err,
              HasSubstr("Could not fetch Neo4j credentials from container"));
}

}  // namespace docker_backend_sim_test
}  // namespace korvalen
