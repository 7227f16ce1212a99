/*
 * Tests the summary rendering against a manifest with one successful and one failed collector and
 * a chosen number of findings. It checks the table's exact text, including escaping, the cut to
 * five findings and the "none" line, and the JSON's collector fields and full finding list.
 */
#include "collect/run_summary.h"

#include <gtest/gtest.h>

#include <string>

namespace korvalen {
namespace run_summary_test {

BundleManifest manifestWith(std::size_t findings) {
  BundleManifest manifest;
  manifest.recordSuccess("logs/korvalen-server");
  manifest.recordFailed("metrics", "boom");
  // Index 0 is the logs collector and index 1 metrics, in the order they were recorded, as the
  // expected rows show.
  manifest.collectors[0].durationMs = 1250;
  manifest.collectors[0].bytes = 4096;
  manifest.collectors[1].durationMs = 40;
  for (std::size_t i = 0; i < findings; ++i) {
    manifest.findings.push_back(
        {"rule-" + std::to_string(i),
         i == 0 ? FindingSeverity::Error : FindingSeverity::Warning,
         i == 0 ? "cache\x1b[2J" : "", "Something", "logs/x.log",
         static_cast<std::int64_t>(i + 1), "evidence"});
  }
  return manifest;
}

TEST(RunSummaryTest, TableShowsCollectorsAndTopFindings) {
  EXPECT_EQ(runSummaryTable(runSummary(manifestWith(7))),
            "Collector             Status       Time       Size\n"
            "logs/korvalen-server  success      1.2s    4.0 KiB\n"
            "metrics               failed       40ms        0 B\n"
            "Findings: 1 error, 6 warning, 0 info\n"
            "  error   cache\\u001b[2J [rule-0] Something (logs/x.log:1)\n"
            "  warning - [rule-1] Something (logs/x.log:2)\n"
            "  warning - [rule-2] Something (logs/x.log:3)\n"
            "  warning - [rule-3] Something (logs/x.log:4)\n"
            "  warning - [rule-4] Something (logs/x.log:5)\n"
            "  ... and 2 more (korvalen-collect analyze)\n");
  EXPECT_EQ(runSummaryTable(runSummary(manifestWith(0))).substr(157),
            "Findings: none\n");
}

TEST(RunSummaryTest, JsonHoldsTheSameDataAndEveryFinding) {
  const nlohmann::ordered_json json =
      runSummaryJson(runSummary(manifestWith(7)));
  EXPECT_EQ(json["msg"], "Bundle summary");
  EXPECT_EQ(json["collectors"][0].dump(),
            R"({"name":"logs/korvalen-server","status":"success",)"
            R"("duration_ms":1250,"bytes":4096})");
  // The JSON keeps all seven findings, although the table shows only five.
  ASSERT_EQ(json["findings"].size(), 7u);
  // The last field given to each finding in manifestWith appears here as evidence_text, which the
  // table never prints.
  EXPECT_EQ(json["findings"][0]["evidence_text"], "evidence");
}

}  // namespace run_summary_test
}  // namespace korvalen
