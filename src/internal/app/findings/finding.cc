/*
 * Turns a finding's severity into its text and a finding into ordered JSON: the manifest form
 * holds six fields in a fixed order, and findingJson adds evidence_text after them.
 */
#include "findings/finding.h"

namespace korvalen {

std::string_view findingSeverityText(FindingSeverity severity) {
  switch (severity) {
    case FindingSeverity::Error: return "error";
    case FindingSeverity::Warning: return "warning";
    case FindingSeverity::Info: return "info";
  }
  // Reached only for a value outside the three enumerators.
  return "unknown";
}

nlohmann::ordered_json findingManifestJson(const Finding& finding) {
  // ordered_json keeps keys in insertion order, so the assignments below fix the order in the
  // dump.
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["rule"] = finding.rule;
  object["severity"] = findingSeverityText(finding.severity);
  object["service"] = finding.service;
  object["summary"] = finding.summary;
  object["evidence_path"] = finding.evidencePath;
  object["evidence_line"] = finding.evidenceLine;
  return object;
}

nlohmann::ordered_json findingJson(const Finding& finding) {
  nlohmann::ordered_json object = findingManifestJson(finding);
  object["evidence_text"] = finding.evidenceText;
  return object;
}

}  // namespace korvalen
