// A finding: one thing a rule saw in a bundle that a reader should look at
// first, with the file and line that show it.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace korvalen {

// In the order a reader should look at them.
enum class FindingSeverity { Error, Warning, Info };

// "error", "warning" or "info".
std::string_view findingSeverityText(FindingSeverity severity);

struct Finding {
  std::string rule;  // the rule's name, e.g. "container-oom-killed"
  FindingSeverity severity = FindingSeverity::Warning;
  std::string service;  // the service it concerns; empty when none
  std::string summary;  // one line
  // The file that shows it, relative to the bundle directory ("logs/x.log",
  // "bundle_information.json"), and its line (from 1; 0: the whole file).
  std::string evidencePath;
  std::int64_t evidenceLine = 0;
  // The line itself, masked, control characters escaped and cut to a
  // bounded length (evidence.h); never written into the manifest.
  std::string evidenceText;
};

// The finding as the manifest stores it: rule, severity, service, summary,
// evidence_path, evidence_line, in this order.
nlohmann::ordered_json findingManifestJson(const Finding& finding);

// As above with evidence_text after the others: one line of `analyze`'s
// JSON output.
nlohmann::ordered_json findingJson(const Finding& finding);

}  // namespace korvalen
