#include "collect/telemetry.h"

#include <fmt/format.h>

#include "collect/collect_skip_error.h"
#include "collect/dump_exec.h"
#include "collect/dump_files.h"
#include "collect/skip_rules.h"
#include "core/ascii_case.h"
#include "core/log.h"
#include "core/make_directories.h"
#include "env/command_error_line.h"
#include "exec/error_output.h"
#include "mask/masking.h"

namespace korvalen {
namespace {

using std::chrono::days;
using std::chrono::sys_days;
using std::chrono::year_month_day;

constexpr const char* kTelemetryService = "task-worker";

// Removes the export file in the container when the collector is left,
// whichever way. It runs under a context of its own: an interrupted run
// must still not leave the product's telemetry behind in the container.
class ExportFileRemoval {
 public:
  explicit ExportFileRemoval(const CollectContext& cc) : cc_(cc) {}
  ExportFileRemoval(const ExportFileRemoval&) = delete;
  ExportFileRemoval& operator=(const ExportFileRemoval&) = delete;

  ~ExportFileRemoval() {
    const Context background = Context::background();
    const CollectContext detached{background,   cc_.ops,       cc_.backend,
                                  cc_.opts,     cc_.bundleDir, cc_.manifest,
                                  std::string()};
    CommandOutput removal =
        execDumpTimeout(detached, kTelemetryCleanupLimit, kTelemetryService,
                        {"rm", "-f", std::string(kTelemetryExportPath)});
    if (removal.error) {
      log::warn(fmt::format("Failed to clean up telemetry export {} on {}: {}",
                            kTelemetryExportPath, kTelemetryService,
                            removal.error));
    }
  }

 private:
  const CollectContext& cc_;
};

// The export's own words are the best account of why it failed, so they
// go into the bundle beside the skip, masked as every failure report is:
// a failing command may print its configuration.
Error skipFailedExport(const std::string& dir, const CommandOutput& exported) {
  if (exported.output.find_first_not_of(" \t\n\v\f\r") != std::string::npos) {
    if (Error err = writeDumpFile(dir + "/telemetry-export.err.txt",
                                  exported.output, maskLines)) {
      log::warn(
          fmt::format("Failed to write telemetry export output: {}", err));
    }
  }
  return collectSkipError(telemetrySkipReason(exported.output, exported.error));
}

}  // namespace

std::string telemetryStartDate(std::chrono::system_clock::time_point now,
                               std::int64_t window) {
  if (window <= 0) window = kDefaultTelemetryDays;
  constexpr sys_days kEarliest =
      sys_days(std::chrono::year(1) / std::chrono::January / 1);
  const sys_days today = std::chrono::floor<days>(now);
  const sys_days start =
      window > (today - kEarliest).count() ? kEarliest : today - days(window);
  const year_month_day date(start);
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day()));
}

std::string telemetrySkipReason(std::string_view output, const Error& error) {
  // The reason stands for the failure; its own text is the last resort.
  const std::string& errorText = error.message();
  if (asciiLower(output).find("no telemetry snapshots") != std::string::npos) {
    return "no telemetry snapshots found in the requested window";
  }
  std::string line = commandErrorLine(output);
  if (line.empty()) line = errorText;
  return "korvalenctl telemetry export could not be run: " +
         maskLines(errorOutputTail(line));
}

Error collectTelemetry(CollectContext& cc) {
  const std::string dir = cc.bundlePath("telemetry");
  if (Error err = makeDirectories(dir, 0755)) {
    return wrapf(err, "failed to create {} directory", "telemetry");
  }
  const std::string exportPath(kTelemetryExportPath);
  const std::string startDate = telemetryStartDate(
      std::chrono::system_clock::now(), cc.opts.telemetryDays);
  CommandOutput exported =
      execDumpTimeout(cc, kTelemetryExportLimit, kTelemetryService,
                      {"korvalenctl", "telemetry", "export", "--output",
                       exportPath, "--start-date", startDate});
  // Even a failed export may have left a partial file.
  ExportFileRemoval removal(cc);
  if (exported.error) return skipFailedExport(dir, exported);
  Error copied = cc.copyFrom(kTelemetryService, exportPath,
                             dir + "/telemetry-export.json");
  return wrapf(copied, "failed to copy telemetry export from {}",
               kTelemetryService);
}

Collector telemetryCollector() {
  return {"telemetry", skipWhenServiceAbsent(kTelemetryService),
          collectTelemetry};
}

}  // namespace korvalen
