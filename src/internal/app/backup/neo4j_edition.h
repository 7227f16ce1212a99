// Which Neo4j edition the deployment runs, asked through cypher-shell.
#pragma once

#include <string>

#include "core/error.h"
#include "env/korvalen_ops.h"

namespace korvalen {

// Community backs up offline (services stopped, Neo4j frozen); every other
// edition, including one this tool does not know, online.
enum class Neo4jEdition { Community, Enterprise, Unknown };

struct Neo4jEditionInfo {
  Neo4jEdition edition = Neo4jEdition::Community;
  // As cypher-shell named it, lower case ("community" when detection
  // failed): what the log and the backup's metadata show.
  std::string name = "community";
  bool isDetected = false;

  bool isCommunity() const { return edition == Neo4jEdition::Community; }

  // "Detected Neo4j <edition> edition for <purpose>" (info), or the warning
  // that the community workflow is assumed.
  void logDetection(const std::string& purpose) const;
};

// The last non-empty line of cypher-shell's plain output, without its
// quotes, lower case; "unable to parse neo4j edition from output: ..." when
// every line is empty.
Expected<std::string> extractNeo4jEdition(const std::string& output);

// Runs `CALL dbms.components() YIELD edition` against the system database;
// the password reaches cypher-shell in its environment, never its command
// line. Fails with "failed to query neo4j edition: ...".
Expected<std::string> detectNeo4jEdition(KorvalenOps& ops, const Context& ctx);

Neo4jEditionInfo newNeo4jEditionInfo(const Expected<std::string>& edition);

// Detection that never fails: an unknown edition means community.
Neo4jEditionInfo detectNeo4jEditionInfo(KorvalenOps& ops, const Context& ctx,
                                        const std::string& purpose);

// The cypher-shell words and options (user, password in the secret
// environment, database, plain format) for `query`.
struct CypherCall {
  Command command;
  ExecOptions options;
};
CypherCall cypherShell(const Configuration& config, const std::string& database,
                       const std::string& query);

}  // namespace korvalen
