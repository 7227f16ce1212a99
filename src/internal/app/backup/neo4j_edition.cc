/*
 * Detects the Neo4j edition by running a cypher-shell query against the system database and taking
 * the last non-empty output line, unquoted and lower-cased. A failed query or unparsable output
 * gives a default info that means community and is not marked detected. A recognised name maps to
 * its enum value, and any other name is kept as Unknown. The outcome is logged with the caller's
 * purpose.
 */
#include "backup/neo4j_edition.h"

#include <fmt/format.h>

#include "core/ascii_case.h"
#include "core/log.h"
#include "core/text_trim.h"
#include "env/text_lines.h"

namespace korvalen {
namespace {

constexpr const char* kDatabaseService = "database";

// Strips any number of leading and trailing double quotes, then the white space they enclosed.
std::string withoutQuotes(std::string_view line) {
  while (!line.empty() && line.front() == '"') line.remove_prefix(1);
  while (!line.empty() && line.back() == '"') line.remove_suffix(1);
  return trimSpace(line);
}

}  // namespace

void Neo4jEditionInfo::logDetection(const std::string& purpose) const {
  if (isDetected) {
    log::info(fmt::format("Detected Neo4j {} edition for {}", name, purpose));
  } else {
    log::warn(
        fmt::format("Could not determine Neo4j edition during {}; "
                    "defaulting to community workflow",
                    purpose));
  }
}

Expected<std::string> extractNeo4jEdition(const std::string& output) {
  std::vector<std::string_view> lines;
  std::string_view rest = output;
  // Splits on line feeds and keeps a final empty piece after a trailing one; the scan below runs
  // from the last piece backwards.
  while (true) {
    const std::size_t newline = rest.find('\n');
    lines.push_back(rest.substr(0, newline));
    if (newline == std::string_view::npos) break;
    rest.remove_prefix(newline + 1);
  }
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    // Example: for output with a header line, the quoted Enterprise, an empty line and a blank
    // line, the trailing pieces trim to nothing. The quoted line then gives enterprise.
    std::string edition = withoutQuotes(trimSpace(*line));
    if (!edition.empty()) return asciiLower(edition);
  }
  return errorf("unable to parse neo4j edition from output: {}",
                trimSpace(output));
}

CypherCall cypherShell(const Configuration& config, const std::string& database,
                       const std::string& query) {
  CypherCall call;
  call.command = {"cypher-shell", "-u",     config.neo4jUsername,
                  "-d",           database, "--format",
                  "plain",        query};
  call.options.secretEnv["NEO4J_PASSWORD"] = config.neo4jPassword;
  return call;
}

Expected<std::string> detectNeo4jEdition(KorvalenOps& ops, const Context& ctx) {
  CypherCall call = cypherShell(ops.config(), "system",
                                "CALL dbms.components() YIELD edition");
  CommandOutput out =
      ops.exec(ctx, kDatabaseService, call.command, call.options);
  if (out.error) {
    return wrapError(out.error, "failed to query neo4j edition");
  }
  return extractNeo4jEdition(out.output);
}

Neo4jEditionInfo newNeo4jEditionInfo(const Expected<std::string>& edition) {
  Neo4jEditionInfo info;
  // The failure is logged only at info level; the default-constructed info supplies community.
  if (!edition) {
    log::info("could not detect neo4j edition: " + edition.error().message());
    return info;
  }
  info.name = asciiLower(*edition);
  info.edition = info.name == "community"    ? Neo4jEdition::Community
                 : info.name == "enterprise" ? Neo4jEdition::Enterprise
                                             : Neo4jEdition::Unknown;
  info.isDetected = true;
  return info;
}

Neo4jEditionInfo detectNeo4jEditionInfo(KorvalenOps& ops, const Context& ctx,
                                        const std::string& purpose) {
  Neo4jEditionInfo info = newNeo4jEditionInfo(detectNeo4jEdition(ops, ctx));
  info.logDetection(purpose);
  return info;
}

}  // namespace korvalen
