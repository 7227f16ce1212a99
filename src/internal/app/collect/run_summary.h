// What a finished `create` run tells its operator at the end: each
// collector's outcome, time and size, and the top findings; also the data
// the bundle's report shows.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "collect/bundle_manifest.h"
#include "findings/finding.h"

namespace korvalen {

// How many findings the end-of-run table lists; the rest are counted.
inline constexpr std::size_t kSummaryTopFindings = 5;

struct RunSummary {
  std::vector<CollectorResult> collectors;  // in run order
  std::vector<Finding> findings;            // errors first
};

// The per-collector results and the findings of a run's manifest.
RunSummary runSummary(const BundleManifest& manifest);

// The table: a line per collector (name, status, time, size), then the
// count of findings by severity and the first kSummaryTopFindings with
// their evidence. Outside text is shown with control characters escaped.
std::string runSummaryTable(const RunSummary& summary);

// The same data as one JSON object: {"msg": "Bundle summary", "collectors":
// [{name, status, duration_ms, bytes}...], "findings": [...]} with every
// finding.
nlohmann::ordered_json runSummaryJson(const RunSummary& summary);

// Prints the table, or with the JSON log form the object on one line, where
// the log goes (standard error).
void printRunSummary(const RunSummary& summary);

}  // namespace korvalen
