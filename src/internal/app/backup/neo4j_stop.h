// Stopping Neo4j Community without losing its container: the stop
// watchdog (tools/neo4jwatchdog) freezes the process the moment its clean
// shutdown removes the pid file, so that the store can be dumped; the
// resume step lets it finish its exit afterwards.
#pragma once

#include <string>
#include <string_view>

#include "backup/backup_timings.h"
#include "backup/cleanup_guard.h"
#include "core/context.h"
#include "core/error.h"
#include "core/removal_guard.h"
#include "env/korvalen_ops.h"

namespace korvalen {

inline constexpr const char* kNeo4jWorkDir = "/tmp/korvalenops";
inline constexpr const char* kNeo4jPidFile = "/var/lib/neo4j/run/neo4j.pid";
inline constexpr const char* kWatchdogPath = "/tmp/korvalenops/neo4j_watchdog";
inline constexpr const char* kWatchdogReadyPath =
    "/tmp/korvalenops/neo4j_watchdog.ready";
inline constexpr const char* kWatchdogLogPath =
    "/tmp/korvalenops/neo4j_watchdog.log";
// Where the start command records the watchdog's own process id, so that a
// watchdog left waiting after a failed stop can be ended.
inline constexpr const char* kWatchdogPidPath =
    "/tmp/korvalenops/neo4j_watchdog.pid";

// Neo4j's pid as written in its pid file, trimmed and checked to be a
// decimal number.
Expected<std::string> readNeo4jPID(KorvalenOps& ops, const Context& ctx);

// `uname -m` in the database container.
Expected<std::string> detectNeo4jArchitecture(KorvalenOps& ops,
                                              const Context& ctx);

// The embedded watchdog for amd64/x86_64 or arm64/aarch64 (any case);
// "unsupported architecture for watchdog: <arch>" otherwise.
Expected<std::string_view> selectWatchdogBinary(const std::string& arch);

// A local copy of the watchdog in `tempDir`, mode 0755, removed when the
// object goes.
class LocalWatchdog {
 public:
  static Expected<LocalWatchdog> write(const std::string& tempDir,
                                       std::string_view bytes);
  const std::string& path() const { return file_.path(); }

 private:
  explicit LocalWatchdog(std::string path)
      : file_(std::move(path), "local watchdog copy") {}
  RemovalGuard file_;
};

// Polls `test -f path` in the database container until it succeeds, at
// least once; "timeout waiting for remote file <path>" after `limit`.
Error waitForRemoteFile(KorvalenOps& ops, const Context& ctx,
                        const std::string& path, Duration limit, Duration poll);

// Polls the process's state until it is stopped (state "T"); "timed out
// waiting for neo4j process <pid> to stop" after `limit`.
Error waitForProcessStopped(KorvalenOps& ops, const Context& ctx,
                            const std::string& pid, Duration limit,
                            Duration poll);

// The stop protocol: deploys and starts the watchdog, waits for its ready
// marker, sends SIGTERM and waits until the process is frozen. When it
// fails once the watchdog runs, the watchdog is ended, so that it cannot
// freeze Neo4j later; when it fails after the SIGTERM, the resume step runs
// as well. So a failure never leaves Neo4j frozen or about to be.
Error stopNeo4jCommunity(KorvalenOps& ops, const Context& ctx,
                         CleanupGuard& cleanup, const std::string& pid,
                         const BackupTimings& timings);

// The resume step, under the clean-up's context: removes the watchdog's
// files and sends SIGCONT, tried again while the clean-up's tries last,
// each try first looking whether the process is still stopped. When it
// still fails, the last line logged says what to run by hand, and when
// `result` is success it becomes "failed to resume neo4j process: ...";
// otherwise `result` is kept.
Error resumeNeo4j(KorvalenOps& ops, CleanupGuard& cleanup,
                  const std::string& pid, Error result);

}  // namespace korvalen
