/*
 * Runs a benchmark image through a runner it is given and stages what that image prints. The image
 * name comes from KORVALEN_BENCHMARK_IMAGE or a default. The raw output goes to
 * benchmark/benchmark.log. A JSON report holding the text without colour sequences and the
 * measures parsed from it goes to benchmark/benchmark.json. A runner failure is turned into a skip
 * error rather than a failure, and nothing is staged then.
 */
#include "collect/benchmark_collector.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <charconv>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "collect/collect_skip_error.h"
#include "collect/dump_files.h"
#include "collect/skip_rules.h"
#include "config/patterns.h"
#include "core/ascii_case.h"
#include "core/json_text.h"
#include "core/log.h"
#include "core/make_directories.h"

namespace korvalen {
namespace {

// Accepts only text that from_chars consumes entirely as a signed 64-bit decimal. Empty text,
// trailing characters or an out-of-range value such as "99999999999999999999" give nullopt.
std::optional<std::int64_t> parseInt64(const std::string& digits) {
  std::int64_t value = 0;
  const char* end = digits.data() + digits.size();
  auto [stop, failure] = std::from_chars(digits.data(), end, value);
  if (failure != std::errc() || stop != end) return std::nullopt;
  return value;
}

// For example, "Network Latency" becomes "network_latency"; only spaces are replaced, and other
// characters are kept.
std::string measureKey(const std::string& name) {
  std::string key = asciiLower(name);
  for (char& c : key) {
    if (c == ' ') c = '_';
  }
  return key;
}

nlohmann::ordered_json benchmarkReport(const BenchmarkResults& results) {
  // Starting from an explicit empty object makes a result with no measures serialize as "results":
  // {} rather than null.
  nlohmann::ordered_json measures = nlohmann::ordered_json::object();
  // The map's ascending key order becomes the key order of the JSON object.
  for (const auto& [key, measure] : results.measures) {
    nlohmann::ordered_json member;
    member["value"] = measure.value;
    member["required"] = measure.required;
    member["status"] = measure.status;
    measures[key] = std::move(member);
  }
  nlohmann::ordered_json report;
  report["raw_output"] = results.cleanedOutput;
  report["results"] = std::move(measures);
  return report;
}

Error runBenchmarkCollector(CollectContext& cc, const BenchmarkRunner& runner,
                            const EnvironmentLookup& environment) {
  const std::string image = resolveBenchmarkImage(environment);
  log::info(fmt::format("Running benchmark image {} (requires image download)",
                        image));
  Expected<std::string> output = runner(cc, image);
  // The runner's message and the image name both go into the skip reason, and the bundle directory
  // is left untouched.
  if (!output) {
    return collectSkipError(
        fmt::format("benchmark image {} could not be pulled or run: {}", image,
                    output.error()));
  }
  // Staging uses the output exactly as the runner returned it.
  return stageBenchmarkOutput(cc.bundleDir, *output);
}

}  // namespace

std::string resolveBenchmarkImage(const EnvironmentLookup& environment) {
  std::string image = environment("KORVALEN_BENCHMARK_IMAGE");
  // An empty value is treated like an unset variable.
  if (image.empty()) return std::string(kDefaultBenchmarkImage);
  return image;
}

// For example, collect id "20250314_093005" gives "korvalen-collect-benchmark-20250314-093005".
std::string benchmarkResourceName(std::string_view collectID) {
  std::string suffix = asciiLower(collectID);
  for (char& c : suffix) {
    if (c == '_') c = '-';
  }
  return std::string(kBenchmarkResourcePrefix) + suffix;
}

Expected<std::string> runEnvironmentBenchmark(CollectContext& cc,
                                              const std::string& image) {
  const std::string name = benchmarkResourceName(cc.manifest.collectID);
  return cc.backend.runBenchmark(cc.ctx, image, name);
}

BenchmarkResults parseBenchmarkResults(std::string_view output) {
  BenchmarkResults results;
  results.cleanedOutput = std::string(output);
  // Colour sequences are removed before matching, so escape codes around a name or a status do not
  // stop a line from matching.
  RE2::GlobalReplace(&results.cleanedOutput, terminalColourPattern(), "");

  re2::StringPiece rest(results.cleanedOutput);
  std::string name, value, required, status;
  // FindAndConsume moves rest past each match, so lines are read left to right, and a later line
  // with the same key overwrites an earlier one.
  while (RE2::FindAndConsume(&rest, benchmarkResultPattern(), &name, &value,
                             &required, &status)) {
    std::optional<std::int64_t> measured = parseInt64(value);
    std::optional<std::int64_t> needed = parseInt64(required);
    // A line whose value or required figure does not parse as a 64-bit integer is dropped
    // entirely.
    if (!measured || !needed) continue;
    results.measures[measureKey(name)] = {*measured, *needed, status};
  }
  return results;
}

Error stageBenchmarkOutput(const std::string& bundleDir,
                           const std::string& output) {
  const std::string dir = bundleDir + "/benchmark";
  if (Error err = makeDirectories(dir, 0755)) {
    return wrapf(err, "failed to create {} directory", "benchmark");
  }
  // The log receives the raw output, colour sequences included; only the JSON report holds the
  // cleaned text.
  if (Error err = writeDumpFile(dir + "/benchmark.log", output, DumpMask())) {
    return err;
  }
  // The output is parsed a second time here from the same raw text, independently of the log write
  // above.
  Expected<std::string> report =
      encodeIndentedJson(benchmarkReport(parseBenchmarkResults(output)));
  if (!report) {
    return wrapError(report.error(), "failed to marshal benchmark results");
  }
  return writeDumpFile(dir + "/benchmark.json", *report, DumpMask());
}

Collector benchmarkCollector(BenchmarkRunner runner,
                             EnvironmentLookup environment) {
  return {"benchmark", skipUnlessRequested(&CollectOptions::benchmark),
          [runner = std::move(runner),
           environment = std::move(environment)](CollectContext& cc) {
            return runBenchmarkCollector(cc, runner, environment);
          },
          // It loads the deployment on purpose: what runs beside it would
          // both slow down and skew its figures.
          Concurrency::Alone};
}

}  // namespace korvalen
