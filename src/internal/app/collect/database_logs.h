// The "database-logs" collector: Neo4j's log files copied out of the
// `database` container into the bundle directory `database`.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "collect/collect_context.h"
#include "collect/collector.h"
#include "core/error.h"

namespace korvalen {

// Copied when the query log was not asked for, or when the log directory
// could not be listed.
inline constexpr std::array<std::string_view, 2> kDefaultNeo4jLogFiles = {
    "neo4j.log", "debug.log"};

// Neo4j's log directory inside the container.
inline constexpr std::string_view kNeo4jLogDirectory = "/logs";

// The default files, or with --include-queries every file of the log
// directory. Failures are reported through
// "partial database log collection: ...".
Error collectDatabaseLogs(CollectContext& cc);

// The names in the container's log directory, one per line of `ls -1`.
Expected<std::vector<std::string>> listDatabaseLogFiles(
    const CollectContext& cc);

// "database-logs", skipped when the database is not deployed.
Collector databaseLogsCollector();

}  // namespace korvalen
