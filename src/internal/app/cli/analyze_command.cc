/*
 * Registers the `analyze` subcommand. It reads a support bundle archive, runs the finding rules
 * over it, and prints the findings either as text grouped under severity headings or as one JSON
 * object per line when the log format is JSON. The action's returned error sets the exit status:
 * an unreadable bundle gives 2 with a message, any Error finding gives a quiet 1 after printing,
 * and otherwise the command succeeds.
 */
#include "cli/analyze_command.h"

#include <fmt/format.h>

#include <memory>
#include <string>
#include <vector>

#include "cli/exit_status.h"
#include "core/control_escape.h"
#include "core/log.h"
#include "findings/bundle_source.h"
#include "findings/rule_engine.h"

namespace korvalen::cli {
namespace {

// The exit statuses: no finding of severity error, some, or no bundle that
// could be read.
constexpr int kFoundErrors = 1;
constexpr int kUnreadableBundle = 2;

// A severity value outside the three cases falls through the switch to "Other".
const char* severityHeading(FindingSeverity severity) {
  switch (severity) {
    case FindingSeverity::Error: return "Errors";
    case FindingSeverity::Warning: return "Warnings";
    case FindingSeverity::Info: return "Notes";
  }
  return "Other";
}

void printText(const std::vector<Finding>& findings, std::ostream& out) {
  if (findings.empty()) {
    out << "No findings.\n";
    return;
  }
  bool first = true;
  std::optional<FindingSeverity> group;
  for (const Finding& finding : findings) {
    // A heading is printed each time the severity differs from the previous finding's, and its
    // count covers every finding of that severity in the whole list.
    if (!group || *group != finding.severity) {
      group = finding.severity;
      std::size_t count = 0;
      for (const Finding& other : findings) {
        if (other.severity == finding.severity) ++count;
      }
      // A blank line separates the groups, but none comes before the first heading.
      out << (first ? "" : "\n") << severityHeading(finding.severity) << " ("
          << count << "):\n";
      first = false;
    }
    // The evidence text is escaped already; the rest may hold names read
    // from the bundle.
    out << fmt::format("  [{}] {}{}\n      {}:{}: {}\n", finding.rule,
                       finding.service.empty()
                           ? ""
                           : escapeControlCharacters(finding.service) + ": ",
                       escapeControlCharacters(finding.summary),
                       escapeControlCharacters(finding.evidencePath),
                       finding.evidenceLine, finding.evidenceText);
  }
}

void printJson(const std::vector<Finding>& findings, std::ostream& out) {
  for (const Finding& finding : findings) {
    // dump(-1) gives one compact line per finding; invalid UTF-8 is replaced instead of throwing.
    out << findingJson(finding).dump(-1, ' ', false,
                                     nlohmann::json::error_handler_t::replace)
        << "\n";
  }
}

}  // namespace

void attachAnalyzeCommand(CommandTree& tree, std::ostream& out) {
  CLI::App& analyze = tree.addCommand(
      tree.root(), "analyze", "Show the findings of a troubleshooting bundle",
      "Show the findings of a troubleshooting bundle: the rules that "
      "korvalen-collect create also runs (restarted or killed containers, "
      "failed collectors, database, message-queue and cache alarms, failed "
      "flow runs, server errors), each with the file and line that shows "
      "it. The archive is read as it is, nothing is extracted. Exit status "
      "0 when no finding has severity error, 1 when one has, 2 when the "
      "bundle cannot be read.");
  // A shared pointer, so the parsed value outlives this function and the action reads it when it
  // runs.
  auto bundle = std::make_shared<std::string>();
  analyze.add_option("bundle", *bundle, "The support_bundle_*.tar.gz to read")
      ->required()
      ->type_name("BUNDLE");
  tree.setAction(
      analyze,
      [bundle, &out]() -> Error {
        std::unique_ptr<BundleSource> source = archiveSource(*bundle);
        Expected<std::vector<Finding>> findings = findInBundle(*source);
        if (!findings) {
          return exitWithStatus(
              kUnreadableBundle,
              fmt::format("cannot analyze bundle {}: {}", *bundle,
                          findings.error().message()));
        }
        if (log::configuredFormat() == log::Format::Json) {
          printJson(*findings, out);
        } else {
          printText(*findings, out);
        }
        // Flushed before the status is decided, so the findings are out even when a quiet exit
        // follows.
        out.flush();
        for (const Finding& finding : *findings) {
          if (finding.severity == FindingSeverity::Error) {
            // The first Error finding is enough; the findings were all printed above.
            return quietExit(kFoundErrors);
          }
        }
        return Error();
      },
      UsageOnFailure::Hide);
}

}  // namespace korvalen::cli
