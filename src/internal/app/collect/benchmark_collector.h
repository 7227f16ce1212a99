// The "benchmark" collector: runs the published benchmark image against
// the deployment's platform and keeps its report, raw and parsed.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "collect/collector.h"
#include "config/environment_lookup.h"
#include "core/error.h"

namespace korvalen {

// Used unless KORVALEN_BENCHMARK_IMAGE names another one.
inline constexpr std::string_view kDefaultBenchmarkImage =
    "ghcr.io/tavrune/bench";
inline constexpr std::string_view kBenchmarkResourcePrefix =
    "korvalen-collect-benchmark-";

// KORVALEN_BENCHMARK_IMAGE when set and not empty, else the default.
std::string resolveBenchmarkImage(const EnvironmentLookup& environment);

// The container or pod name of one run: the prefix and the collect id in
// lower case with "_" turned into "-", so that it carries the run's time.
std::string benchmarkResourceName(std::string_view collectID);

// The default runner: the selected backend's own benchmark operation.
Expected<std::string> runEnvironmentBenchmark(CollectContext& cc,
                                              const std::string& image);

// One "Name: value - Required: value : VERDICT" line of the report.
struct BenchmarkMeasure {
  std::int64_t value = 0;
  std::int64_t required = 0;
  std::string status;

  friend bool operator==(const BenchmarkMeasure&,
                         const BenchmarkMeasure&) = default;
};

struct BenchmarkResults {
  std::string cleanedOutput;  // without terminal colour sequences
  // By the check's name in lower case with "_" for spaces; ascending.
  std::map<std::string, BenchmarkMeasure> measures;
};

// Lines whose numbers do not fit 64 bits are left out; of two lines with
// the same key the later one counts.
BenchmarkResults parseBenchmarkResults(std::string_view output);

// Writes benchmark/benchmark.log (the output as received) and
// benchmark/benchmark.json (cleaned text and measures).
Error stageBenchmarkOutput(const std::string& bundleDir,
                           const std::string& output);

// Skipped unless asked for. A runner failure is a collectSkipError: a
// benchmark that cannot run says nothing about the deployment.
Collector benchmarkCollector(
    BenchmarkRunner runner,
    EnvironmentLookup environment = processEnvironment());

}  // namespace korvalen
