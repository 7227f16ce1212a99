/*
 * Tests image resolution, resource naming, parsing of measure lines, staging of the two output
 * files, and the whole collector with a recording runner. Most tests are tables of labelled cases.
 * The collector tests go through a TestCollectRun, so staged files land in its bundle directory.
 */
#include "collect/benchmark_collector.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "collect/collect_skip_error.h"
#include "support/test_collect_run.h"
#include "support/test_ops.h"

namespace korvalen {
namespace benchmark_collector_test {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using testing::readTestFile;
using testing::TestCollectRun;

TEST(BenchmarkImageTest, TheVariableReplacesTheDefault) {
  EXPECT_EQ(resolveBenchmarkImage(testing::environmentOf(
                {{"KORVALEN_BENCHMARK_IMAGE", "registry.local/b:2"}})),
            "registry.local/b:2");
  // A set but empty variable falls back to the default, just as an absent one does below.
  EXPECT_EQ(resolveBenchmarkImage(
                testing::environmentOf({{"KORVALEN_BENCHMARK_IMAGE", ""}})),
            "ghcr.io/tavrune/bench");
  EXPECT_EQ(resolveBenchmarkImage(testing::environmentOf({})),
            "ghcr.io/tavrune/bench");
}

TEST(BenchmarkResourceNameTest, CarriesTheCollectTime) {
  const std::pair<const char*, const char*> cases[] = {
      {"20250314_093005", "korvalen-collect-benchmark-20250314-093005"},
      {"Run_A_b", "korvalen-collect-benchmark-run-a-b"},
      {"", "korvalen-collect-benchmark-"},
  };
  for (const auto& [id, expected] : cases) {
    EXPECT_EQ(benchmarkResourceName(id), expected) << id;
  }
}

struct ParseCase {
  const char* label;
  std::string output;
  std::string cleaned;
  std::map<std::string, BenchmarkMeasure> measures;
};

TEST(ParseBenchmarkResultsTest, ReadsTheMeasureLines) {
  // Each case gives the input, the expected cleaned text and the expected measures keyed by
  // measureKey.
  const ParseCase cases[] = {
      {"colours stripped before matching",
       "CPU Cores: 4 - Required: 2 : \x1b[32mPASS\x1b[0m\n"
       "\x1b[1;31mNetwork Latency\x1b[0m: 12 - Required: 10 : FAIL\n",
       "CPU Cores: 4 - Required: 2 : PASS\nNetwork Latency: 12 - Required: 10 "
       ": FAIL\n",
       {{"cpu_cores", {4, 2, "PASS"}}, {"network_latency", {12, 10, "FAIL"}}}},
      {"MB units on either side",
       "Memory Available: 7841 MB - Required: 4096 MB : PASS\n"
       "Disk Write Speed: 90 - Required: 100 MB : FAIL",
       "Memory Available: 7841 MB - Required: 4096 MB : PASS\n"
       "Disk Write Speed: 90 - Required: 100 MB : FAIL",
       {{"disk_write_speed", {90, 100, "FAIL"}},
        {"memory_available", {7841, 4096, "PASS"}}}},
      {"the later of two equal keys wins",
       "cpu cores: 1 - Required: 2 : FAIL\nCPU Cores: 8 - Required: 2 : PASS",
       "cpu cores: 1 - Required: 2 : FAIL\nCPU Cores: 8 - Required: 2 : PASS",
       {{"cpu_cores", {8, 2, "PASS"}}}},
      {"numbers beyond 64 bits are left out",
       "Disk Size: 99999999999999999999 MB - Required: 1 MB : PASS\n"
       "Max: 9223372036854775807 - Required: 1 : PASS\n",
       "Disk Size: 99999999999999999999 MB - Required: 1 MB : PASS\n"
       "Max: 9223372036854775807 - Required: 1 : PASS\n",
       {{"max", {9223372036854775807, 1, "PASS"}}}},
      {"no measure at all",
       "Korvalen system benchmark\nBenchmark finished.\n",
       "Korvalen system benchmark\nBenchmark finished.\n",
       {}},
  };
  for (const auto& c : cases) {
    BenchmarkResults parsed = parseBenchmarkResults(c.output);
    EXPECT_EQ(parsed.cleanedOutput, c.cleaned) << c.label;
    EXPECT_EQ(parsed.measures, c.measures) << c.label;
  }
}

TEST(StageBenchmarkOutputTest, WritesTheRawLogAndTheReport) {
  testing::TempDir bundle;
  const std::string output =
      "Bench <1.4>\nCPU Cores: 4 - Required: 2 : \x1b[32mPASS\x1b[0m\n"
      "Memory Available: 512 MB - Required: 4096 MB : \x1b[31mFAIL\x1b[0m";
  ASSERT_TRUE(stageBenchmarkOutput(bundle.path(), output).ok());
  // The log file holds the raw escape bytes, plus a trailing newline the input did not have.
  EXPECT_EQ(readTestFile(bundle.join("benchmark/benchmark.log")),
            output + "\n");
  EXPECT_EQ(readTestFile(bundle.join("benchmark/benchmark.json")),
            R"({
    "raw_output": "Bench \u003c1.4\u003e\nCPU Cores: 4 - Required: 2 : PASS\nMemory Available: 512 MB - Required: 4096 MB : FAIL",
    "results": {
        "cpu_cores": {
            "value": 4,
            "required": 2,
            "status": "PASS"
        },
        "memory_available": {
            "value": 512,
            "required": 4096,
            "status": "FAIL"
        }
    }
}
)");
}

TEST(StageBenchmarkOutputTest, NoMeasureGivesAnEmptyResultsObject) {
  testing::TempDir bundle;
  // Text with no measure lines still yields a results key holding an empty object.
  ASSERT_TRUE(stageBenchmarkOutput(bundle.path(), "nothing measured\n").ok());
  EXPECT_EQ(readTestFile(bundle.join("benchmark/benchmark.json")),
            "{\n    \"raw_output\": \"nothing measured\\n\",\n"
            "    \"results\": {}\n}\n");
}

TEST(StageBenchmarkOutputTest, ABundleDirectoryInTheWayFails) {
  testing::TempDir bundle;
  // A regular file named benchmark blocks the directory, so mkdir fails with "not a directory"
  // under the creation prefix.
  testing::writeTestFile(bundle.join("benchmark"), "a file");
  Error err = stageBenchmarkOutput(bundle.path(), "x");
  EXPECT_EQ(err.message(), "failed to create benchmark directory: mkdir " +
                               bundle.join("benchmark") + ": not a directory");
}

class BenchmarkCollectorTest : public ::testing::Test {
 protected:
  TestCollectRun run_;
  std::vector<std::string> images_;

  // Each call records the image it was given and returns the same fixed answer. The lambda
  // captures this, so the fixture has to outlive the collector that holds it.
  BenchmarkRunner answering(Expected<std::string> answer) {
    return [this, answer](CollectContext&, const std::string& image) {
      images_.push_back(image);
      return answer;
    };
  }
};

TEST_F(BenchmarkCollectorTest, StagesTheReportOfTheResolvedImage) {
  Collector collector = benchmarkCollector(
      answering(std::string("CPU Cores: 4 - Required: 2 : PASS")),
      testing::environmentOf(
          {{"KORVALEN_BENCHMARK_IMAGE", "mirror.local/bench:7"}}));
  ASSERT_TRUE(collector.run(run_.cc()).ok());
  // The image from the environment reaches the runner exactly once.
  EXPECT_THAT(images_, ElementsAre("mirror.local/bench:7"));
  EXPECT_EQ(readTestFile(run_.path("benchmark/benchmark.log")),
            "CPU Cores: 4 - Required: 2 : PASS\n");
  // The benchmark collector stages files but never sets an artifact.
  EXPECT_TRUE(run_.cc().artifact.empty());
}

TEST_F(BenchmarkCollectorTest, ARunnerFailureIsASkipNamingTheImage) {
  Collector collector = benchmarkCollector(
      answering(makeError("docker run failed: exit status 125: pull access "
                          "denied")),
      testing::environmentOf({}));
  Error err = collector.run(run_.cc());
  // The skip is found through findError, which looks for a CollectSkipError inside the returned
  // error.
  const auto* skip = findError<CollectSkipError>(err);
  ASSERT_NE(skip, nullptr) << err.message();
  EXPECT_EQ(skip->reason(),
            "benchmark image ghcr.io/tavrune/bench could not be pulled or run: "
            "docker run failed: exit status 125: pull access denied");
  EXPECT_THAT(images_, ElementsAre("ghcr.io/tavrune/bench"));
  // After the failure, no benchmark directory was created.
  EXPECT_FALSE(std::filesystem::exists(run_.path("benchmark")));
}

}  // namespace benchmark_collector_test
}  // namespace korvalen
