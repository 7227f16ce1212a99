/*
 * Copies Neo4j's log files out of the database container into the bundle's database directory.
 * logFilesToCopy picks the names. Without the query option it uses the default pair. With it, it
 * lists the container's log directory through a shell `ls -1`, and falls back to the defaults when
 * that listing fails or comes back empty. collectDatabaseLogs creates the directory, checks each
 * name as a single path component and copies it. Every failure goes into one PartialFailures, so
 * one bad file does not stop the others. databaseLogsCollector registers this, skipped when the
 * database service is absent.
 */
#include "collect/database_logs.h"

#include <fmt/format.h>

#include "collect/dump_exec.h"
#include "collect/partial_failures.h"
#include "collect/skip_rules.h"
#include "core/log.h"
#include "core/make_directories.h"
#include "core/path_component.h"
#include "env/text_lines.h"

namespace korvalen {
namespace {

constexpr const char* kDatabaseService = "database";
constexpr const char* kDatabaseLogsSubdir = "database";

std::vector<std::string> defaultLogFiles() {
  return {kDefaultNeo4jLogFiles.begin(), kDefaultNeo4jLogFiles.end()};
}

// The files to copy; a failed listing is a failure of the collector, yet
// the defaults are still worth copying.
std::vector<std::string> logFilesToCopy(const CollectContext& cc,
                                        PartialFailures& partial) {
  // Without the query option no listing is run, so no listing failure can be recorded.
  if (!cc.opts.includeQueries) return defaultLogFiles();
  Expected<std::vector<std::string>> listed = listDatabaseLogFiles(cc);
  if (!listed) {
    partial.add(fmt::format("failed to list {}: {}", kNeo4jLogDirectory,
                            listed.error().message()),
                listed.error());
    return defaultLogFiles();
  }
  // An empty listing is only warned about, not recorded as a failure, and still yields the two
  // default files.
  if (listed->empty()) {
    log::warn(fmt::format(
        "Neo4j log directory {} enumerated empty; falling back to the "
        "default log set",
        kNeo4jLogDirectory));
    return defaultLogFiles();
  }
  return std::move(*listed);
}

}  // namespace

Expected<std::vector<std::string>> listDatabaseLogFiles(
    const CollectContext& cc) {
  // The cd makes `ls -1` print bare names rather than paths, which is what lets each name be
  // checked as one component and later joined to kNeo4jLogDirectory.
  const std::string script = fmt::format("cd {} && ls -1", kNeo4jLogDirectory);
  SeparateOutput listing =
      execDumpSeparate(cc, kDatabaseService, {"sh", "-c", script});
  if (listing.error) return listing.error;
  return nonEmptyLines(listing.stdoutText);
}

Error collectDatabaseLogs(CollectContext& cc) {
  const std::string directory = cc.bundlePath(kDatabaseLogsSubdir);
  if (Error err = makeDirectories(directory, 0755)) {
    return wrapf(err, "failed to create {} directory", kDatabaseLogsSubdir);
  }
  PartialFailures partial;
  for (const std::string& name : logFilesToCopy(cc, partial)) {
    // The listing is the container's word: a name that is not one plain
    // file name would lead the copy elsewhere, in the container and here.
    if (Error unsafe = checkPathComponent(name)) {
      log::warn(fmt::format("Failed to copy a log file from database: {}",
                            unsafe.message()));
      partial.add(unsafe.message(), unsafe);
      continue;
    }
    const std::string containerPath =
        fmt::format("{}/{}", kNeo4jLogDirectory, name);
    Error err =
        cc.copyFrom(kDatabaseService, containerPath, directory + "/" + name);
    if (err) {
      log::warn(fmt::format("Failed to copy {} from database: {}",
                            containerPath, err.message()));
      partial.add(fmt::format("{}: {}", name, err.message()), err);
    }
  }
  return partialError("partial database log collection", partial);
}

Collector databaseLogsCollector() {
  return {"database-logs", skipWhenServiceAbsent(kDatabaseService),
          collectDatabaseLogs};
}

}  // namespace korvalen
