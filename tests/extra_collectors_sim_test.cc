// The metrics, telemetry and benchmark collectors against a simulated
// deployment.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "collect/benchmark_collector.h"
#include "collect/bundle_manifest.h"
#include "collect/collect_skip_error.h"
#include "collect/metrics_collector.h"
#include "collect/telemetry.h"
#include "core/text_trim.h"
#include "env/korvalen_ops.h"
#include "support/run_process.h"
#include "support/sim_deployment.h"
#include "support/test_collect_run.h"
#include "support/test_files.h"
#include "support/test_ops.h"

namespace korvalen {
namespace extra_collectors_sim_test {

using ::testing::AllOf;
using ::testing::AnyOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The Compose project name, which also prefixes the container names checked below, such as
// xcoll-cache-1.
constexpr const char* kExtrasProject = "xcoll";
// A fixed collect ID makes names derived from it predictable. The benchmark container name uses it
// with the underscore turned into a hyphen.
constexpr const char* kCollectID = "20250314_093005";

// Gives the benchmark collector a lookup in which only KORVALEN_BENCHMARK_IMAGE is set, to the
// given image.
EnvironmentLookup benchmarkImageVariable(std::string image) {
  return testing::environmentOf({{"KORVALEN_BENCHMARK_IMAGE", image}});
}

class ExtraCollectorsSim : public testing::SimDeploymentTest {
 protected:
  static void SetUpTestSuite() {
    bringUp(kExtrasProject, {"--profile", "bare"});
  }

  // Stops early when the base SetUp skipped the test or failed, so no collect run is built without
  // a deployment.
  void SetUp() override {
    SimDeploymentTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    run_ = std::make_unique<testing::TestCollectRun>(
        testing::TestCollectRun::SelectBackend{});
    ASSERT_TRUE(run_->ready());
    // Set before any collector runs, because the benchmark container name is built from it.
    run_->manifest().collectID = kCollectID;
    // cc_ is taken from run_, which the fixture keeps for the whole test.
    cc_ = &run_->cc();
    // Cleared last, so docker calls made while setting up the run are not seen by dockerCalls.
    sim().clearInvocations();
  }

  // The argument vectors of the docker calls since SetUp, in order.
  std::vector<std::vector<std::string>> dockerCalls() const {
    std::vector<std::vector<std::string>> calls;
    for (const auto& call : sim().invocations()) {
      calls.push_back(call["argv"].get<std::vector<std::string>>());
    }
    return calls;
  }

  // The index of the first call that ends with `tail`, or -1.
  int callEndingWith(const std::vector<std::string>& tail) const {
    const auto calls = dockerCalls();
    for (std::size_t i = 0; i < calls.size(); ++i) {
      const auto& argv = calls[i];
      if (argv.size() >= tail.size() &&
          std::equal(tail.begin(), tail.end(), argv.end() - tail.size())) {
        // Returning the index lets tests compare the order of two calls.
        return static_cast<int>(i);
      }
    }
    return -1;
  }

  // Where the export file of the task worker lies on the host.
  std::string hostExportPath() const {
    CommandOutput path = sim().simctl({"path", kExtrasProject, "task-worker",
                                       std::string(kTelemetryExportPath)});
    EXPECT_TRUE(path.error.ok()) << path.error.message();
    // simctl prints the host path of kTelemetryExportPath inside task-worker. Its trailing newline
    // is trimmed so that pathExists gets a bare path.
    return trimSpace(path.output);
  }

  std::string bundleFile(const std::string& relative) const {
    return run_->path(relative);
  }

  std::unique_ptr<testing::TestCollectRun> run_;
  CollectContext* cc_ = nullptr;
};

TEST_F(ExtraCollectorsSim, MetricsWritesTheResourceTable) {
  Collector collector = metricsCollector();
  EXPECT_EQ(collector.name, "metrics");
  // Metrics has no skip rule at all, so skip is empty rather than a rule that returns no skip.
  EXPECT_FALSE(collector.skip) << "metrics is never skipped";
  ASSERT_TRUE(collector.run(*cc_).ok());
  const std::string table =
      testing::readFileOrEmpty(bundleFile("metrics/metrics.txt"));
  EXPECT_THAT(table, AllOf(StartsWith("CONTAINER ID"), HasSubstr("CPU %"),
                           HasSubstr("xcoll-cache-1"),
                           HasSubstr("xcoll-task-worker-1")));
}

TEST_F(ExtraCollectorsSim, MetricsReportsAFailedStatsCall) {
  // The fault hits only docker calls starting with "stats", and with --times 1 only the next one.
  // Later tests get a working stats call.
  ASSERT_TRUE(
      sim()
          .simctl({"fault", kExtrasProject, "docker", "--prefix", "stats",
                   "--stderr", "stats broke\\n", "--exit", "1", "--times", "1"})
          .error.ok());
  Error err = metricsCollector().run(*cc_);
  EXPECT_THAT(err.message(),
              StartsWith("failed to capture resource metrics: docker stats "
                         "failed: exit status 1"));
  // A failed stats call leaves no partial table in the bundle.
  EXPECT_FALSE(testing::pathExists(bundleFile("metrics/metrics.txt")));
}

TEST_F(ExtraCollectorsSim, TelemetryIsExportedCopiedAndRemoved) {
  cc_->opts.telemetryDays = 0;  // the default window of thirty days
  // The start date is computed before and after the run. The collector computes its own between
  // them, so it equals one of the two even if the day changes mid-run.
  const std::string before =
      telemetryStartDate(std::chrono::system_clock::now(), 30);
  Collector collector = telemetryCollector();
  EXPECT_EQ(collector.name, "telemetry");
  ASSERT_FALSE(collector.skip(*cc_).skip);
  ASSERT_TRUE(collector.run(*cc_).ok());
  const std::string after =
      telemetryStartDate(std::chrono::system_clock::now(), 30);

  nlohmann::json exported = nlohmann::json::parse(
      testing::readFileOrEmpty(bundleFile("telemetry/telemetry-export.json")));
  // The simulation holds five snapshots. The next test sets this count to 0 and back to 5.
  EXPECT_EQ(exported["snapshots"].size(), 5u);
  const std::string startDate = exported["start_date"].get<std::string>();
  EXPECT_THAT(startDate, AnyOf(before, after));

  const std::string path(kTelemetryExportPath);
  // The export must have been run in task-worker with the same start date that the exported file
  // records.
  const int exportCall =
      callEndingWith({"task-worker", "korvalenctl", "telemetry", "export",
                      "--output", path, "--start-date", startDate});
  const int removeCall = callEndingWith({"task-worker", "rm", "-f", path});
  ASSERT_GE(exportCall, 0) << sim().invocationLog();
  // The removal comes after the export, and the file is also gone from the host side.
  EXPECT_GT(removeCall, exportCall) << sim().invocationLog();
  EXPECT_FALSE(testing::pathExists(hostExportPath()));
  EXPECT_FALSE(
      testing::pathExists(bundleFile("telemetry/telemetry-export.err.txt")));
}

TEST_F(ExtraCollectorsSim, NoSnapshotsIsASkipWithTheOutputKept) {
  ASSERT_TRUE(sim()
                  .simctl({"set", kExtrasProject, "telemetry_snapshots=0"})
                  .error.ok());
  cc_->opts.telemetryDays = 3;
  Error err = collectTelemetry(*cc_);
  // Restored before the asserts, so a failing assert cannot leave zero snapshots for later tests.
  EXPECT_TRUE(sim()
                  .simctl({"set", kExtrasProject, "telemetry_snapshots=5"})
                  .error.ok());

  // The skip is found inside the returned error rather than being the error's own type.
  const auto* skip = findError<CollectSkipError>(err);
  ASSERT_NE(skip, nullptr) << err.message();
  EXPECT_EQ(skip->reason(),
            "no telemetry snapshots found in the requested window");
  // korvalenctl's stderr is kept in the .err.txt file. With telemetryDays 3, its date matches
  // telemetryStartDate(now, 3).
  EXPECT_EQ(testing::readFileOrEmpty(
                bundleFile("telemetry/telemetry-export.err.txt")),
            "Error: no telemetry snapshots found since " +
                telemetryStartDate(std::chrono::system_clock::now(), 3) + "\n");
  EXPECT_FALSE(
      testing::pathExists(bundleFile("telemetry/telemetry-export.json")));
  EXPECT_GE(callEndingWith(
                {"task-worker", "rm", "-f", std::string(kTelemetryExportPath)}),
            0)
      << "a failed export is cleaned up too";
}

TEST_F(ExtraCollectorsSim, AMissingKorvalenctlIsASkip) {
  const std::string oci =
      "OCI runtime exec failed: exec failed: unable to start container "
      "process: exec: \"korvalenctl\": executable file not found in $PATH: "
      "unknown";
  // The fault hits only the next exec in task-worker whose command starts with korvalenctl,
  // failing with status 126 and this stderr.
  ASSERT_TRUE(sim()
                  .simctl({"fault", kExtrasProject, "exec", "--service",
                           "task-worker", "--prefix", "korvalenctl", "--stderr",
                           oci + "\\n", "--exit", "126", "--times", "1"})
                  .error.ok());
  Error err = collectTelemetry(*cc_);
  const auto* skip = findError<CollectSkipError>(err);
  ASSERT_NE(skip, nullptr) << err.message();
  // The skip reason carries the stderr without its newline, while the .err.txt file keeps the
  // newline.
  EXPECT_EQ(skip->reason(),
            "korvalenctl telemetry export could not be run: " + oci);
  EXPECT_EQ(testing::readFileOrEmpty(
                bundleFile("telemetry/telemetry-export.err.txt")),
            oci + "\n");
}

TEST_F(ExtraCollectorsSim, TheBenchmarkReportIsKeptRawAndParsed) {
  // The option is set before skip() is asked.
  cc_->opts.benchmark = true;
  Collector collector =
      benchmarkCollector(runEnvironmentBenchmark, benchmarkImageVariable(""));
  ASSERT_FALSE(collector.skip(*cc_).skip);
  ASSERT_TRUE(collector.run(*cc_).ok());

  // The container joins xcoll_default, the project's Compose network, and is named from the
  // collect ID.
  EXPECT_GE(
      callEndingWith({"run", "--pull", "always", "--rm", "--name",
                      "korvalen-collect-benchmark-20250314-093005", "--network",
                      "xcoll_default", "ghcr.io/tavrune/bench"}),
      0)
      << sim().invocationLog();
  const std::string raw =
      testing::readFileOrEmpty(bundleFile("benchmark/benchmark.log"));
  // The raw log keeps the ANSI colour escapes exactly as the benchmark printed them.
  EXPECT_THAT(raw, AllOf(HasSubstr("\x1b[32m"), HasSubstr("Required")));

  nlohmann::json report = nlohmann::json::parse(
      testing::readFileOrEmpty(bundleFile("benchmark/benchmark.json")));
  // raw_output in the JSON has every escape removed.
  EXPECT_THAT(report["raw_output"].get<std::string>(),
              AllOf(HasSubstr("CPU Cores: "), Not(HasSubstr("\x1b"))));
  std::vector<std::string> keys;
  for (const auto& [key, measure] : report["results"].items()) {
    keys.push_back(key);
    EXPECT_TRUE(measure["value"].is_number_integer()) << key;
    EXPECT_TRUE(measure["required"].is_number_integer()) << key;
    EXPECT_THAT(measure["status"].get<std::string>(), AnyOf("PASS", "FAIL"));
  }
  // The keys come out sorted because nlohmann::json stores objects in key order. This order says
  // nothing about the order of the report.
  EXPECT_THAT(keys, ElementsAre("cpu_cores", "disk_write_speed",
                                "memory_available", "network_latency"));
  // memory_available has a required value of 4096 in the simulated report.
  EXPECT_EQ(report["results"]["memory_available"]["required"], 4096);
}

TEST_F(ExtraCollectorsSim, AnImageThatCannotBePulledIsASkip) {
  cc_->opts.benchmark = true;
  Error err =
      benchmarkCollector(
          runEnvironmentBenchmark,
          benchmarkImageVariable("registry.example.com/nobody/missing:1"))
          .run(*cc_);
  const auto* skip = findError<CollectSkipError>(err);
  ASSERT_NE(skip, nullptr) << err.message();
  EXPECT_THAT(skip->reason(),
              StartsWith("benchmark image registry.example.com/nobody/"
                         "missing:1 could not be pulled or run: docker run "
                         "failed: exit status 125: "));
  // An image that cannot be pulled creates no benchmark folder at all.
  EXPECT_FALSE(testing::pathExists(bundleFile("benchmark")));
}

}  // namespace extra_collectors_sim_test
}  // namespace korvalen
