/*
 * Builds the end-of-run summary from a bundle manifest and renders it either as a fixed-width text
 * table or as a JSON object. printRunSummary picks one by the configured log format and writes it
 * through the log. The table shows every collector, the counts per severity and at most
 * kSummaryTopFindings findings in list order, while the JSON lists every finding through
 * findingJson.
 */
#include "collect/run_summary.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "config/format_bytes.h"
#include "core/control_escape.h"
#include "core/log.h"

namespace korvalen {
namespace {

// Under a second the value is whole milliseconds, otherwise seconds with one decimal: 40 gives
// "40ms", 1250 gives "1.2s".
std::string durationText(std::int64_t ms) {
  if (ms < 1000) return fmt::format("{}ms", ms);
  return fmt::format("{:.1f}s", static_cast<double>(ms) / 1000.0);
}

}  // namespace

RunSummary runSummary(const BundleManifest& manifest) {
  return {manifest.collectors, manifest.findings};
}

std::string runSummaryTable(const RunSummary& summary) {
  // Starts at 9, the width of the "Collector" heading, so the column is never narrower than its
  // title.
  std::size_t nameWidth = 9;
  for (const CollectorResult& result : summary.collectors) {
    // Widened to the longest name; in the tests the 20-character "logs/korvalen-server" sets it.
    nameWidth = std::max(nameWidth, result.name.size());
  }
  std::string out = fmt::format("{:<{}}  {:<8} {:>8} {:>10}\n", "Collector",
                                nameWidth, "Status", "Time", "Size");
  for (const CollectorResult& result : summary.collectors) {
    out += fmt::format(
        "{:<{}}  {:<8} {:>8} {:>10}\n", escapeControlCharacters(result.name),
        nameWidth, collectorStatusText(result.status),
        durationText(result.durationMs), formatBytes(result.bytes));
  }
  // Missing severities read through operator[] as zero, so "0 info" prints without a matching
  // finding.
  std::map<FindingSeverity, std::size_t> counts;
  for (const Finding& finding : summary.findings) ++counts[finding.severity];
  // With no findings only this line follows the collector rows.
  if (summary.findings.empty()) {
    out += "Findings: none\n";
    return out;
  }
  out += fmt::format("Findings: {} error, {} warning, {} info\n",
                     counts[FindingSeverity::Error],
                     counts[FindingSeverity::Warning],
                     counts[FindingSeverity::Info]);
  // Only the first kSummaryTopFindings (5) in list order are printed; with 7 findings the tail
  // line reports 2 more.
  const std::size_t shown =
      std::min(summary.findings.size(), kSummaryTopFindings);
  for (std::size_t i = 0; i < shown; ++i) {
    const Finding& finding = summary.findings[i];
    out += fmt::format(
        "  {:<7} {} [{}] {} ({}:{})\n", findingSeverityText(finding.severity),
        escapeControlCharacters(finding.service.empty() ? "-"
                                                        : finding.service),
        finding.rule, escapeControlCharacters(finding.summary),
        escapeControlCharacters(finding.evidencePath), finding.evidenceLine);
  }
  if (summary.findings.size() > shown) {
    out += fmt::format("  ... and {} more (korvalen-collect analyze)\n",
                       summary.findings.size() - shown);
  }
  return out;
}

nlohmann::ordered_json runSummaryJson(const RunSummary& summary) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["msg"] = "Bundle summary";
  nlohmann::ordered_json collectors = nlohmann::ordered_json::array();
  for (const CollectorResult& result : summary.collectors) {
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    entry["name"] = result.name;
    entry["status"] = collectorStatusText(result.status);
    entry["duration_ms"] = result.durationMs;
    entry["bytes"] = result.bytes;
    collectors.push_back(std::move(entry));
  }
  object["collectors"] = std::move(collectors);
  nlohmann::ordered_json findings = nlohmann::ordered_json::array();
  for (const Finding& finding : summary.findings) {
    findings.push_back(findingJson(finding));
  }
  object["findings"] = std::move(findings);
  return object;
}

void printRunSummary(const RunSummary& summary) {
  if (log::configuredFormat() == log::Format::Json) {
    // dump(-1) puts the object on one line; the replace handler substitutes invalid UTF-8 instead
    // of throwing, and ensure_ascii false leaves other non-ASCII text as it is.
    log::writeText(
        runSummaryJson(summary).dump(-1, ' ', false,
                                     nlohmann::json::error_handler_t::replace) +
        "\n");
    return;
  }
  log::writeText(runSummaryTable(summary));
}

}  // namespace korvalen
