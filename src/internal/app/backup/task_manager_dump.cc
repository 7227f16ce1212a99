/*
 * Dumps the task-manager PostgreSQL database inside its container and copies the dump into the
 * backup root. backupTaskManagerDB asks getWritableTempDir for a directory, which probes /tmp and
 * then /run through canWrite. It runs pg_dump there, copies the file out, and then removes the
 * remote file whether or not the copy worked. The removal runs under the clean-up guard's own
 * context and call limit rather than `ctx`, with the guard's shield held.
 */
#include "backup/task_manager_dump.h"

#include <fmt/format.h>

#include <memory>

#include "core/log.h"
#include "exec/error_output.h"

namespace korvalen {
namespace {

constexpr const char* kTaskManagerDB = "task-manager-db";

// Probes by creating a marker file in `dir` through the service's container; only the touch's
// failure decides the answer.
bool canWrite(KorvalenOps& ops, const Context& ctx, const std::string& service,
              const std::string& dir) {
  const std::string marker = dir + "/.korvalenops_write_test";
  if (ops.exec(ctx, service, {"touch", marker}).error) return false;
  // A probe file left behind harms nothing; the directory is writable.
  consumeError(ops.exec(ctx, service, {"rm", "-f", marker}).error);
  return true;
}

}  // namespace

std::string getWritableTempDir(KorvalenOps& ops, const Context& ctx,
                               const std::string& service) {
  if (canWrite(ops, ctx, service, "/tmp")) {
    log::debug("Using /tmp as temp directory for " + service);
    return "/tmp";
  }
  if (canWrite(ops, ctx, service, "/run")) {
    log::info(fmt::format(
        "/tmp is not writable in {}, using /run as temp directory", service));
    return "/run";
  }
  log::warn(fmt::format(
      "Neither /tmp nor /run appear writable in {}, defaulting to /tmp",
      service));
  return "/tmp";
}

Error backupTaskManagerDB(KorvalenOps& ops, const Context& ctx,
                          CleanupGuard& cleanup,
                          const std::string& backupRoot) {
  log::info("Backing up PostgreSQL database...");
  // For example /run/korvalenops_prefect.dump when /tmp is not writable in the container.
  const std::string remote = getWritableTempDir(ops, ctx, kTaskManagerDB) +
                             "/korvalenops_prefect.dump";
  ExecOptions options;
  options.secretEnv["PGPASSWORD"] = ops.config().postgresPassword;
  const Configuration& config = ops.config();
  CommandOutput dump = ops.exec(
      ctx, kTaskManagerDB,
      {"pg_dump", "-Fc", "-h", "localhost", "-U", config.postgresUsername, "-d",
       config.postgresDatabase, "-f", remote},
      options);
  if (dump.error) {
    return wrapWithText(
        dump.error,
        fmt::format("failed to create postgresql dump: {}\nOutput: {}",
                    dump.error.message(), errorOutputTail(dump.output)));
  }
  // Stays empty on success; a copy failure is kept here and returned only after the remote dump
  // has been removed.
  Error result;
  if (Error err = ops.copyFrom(ctx, kTaskManagerDB, remote,
                               backupRoot + "/prefect.dump")) {
    result = wrapError(err, "failed to copy postgresql dump");
  } else {
    log::info("PostgreSQL backup completed");
  }
  // Held until the function returns, so it covers the removal below.
  std::unique_ptr<SignalScope> shield = cleanup.shield();
  if (CommandOutput removed =
          ops.exec(cleanup.context(), cleanup.timings().cleanupCallLimit,
                   kTaskManagerDB, {"rm", remote});
      removed.error) {
    // A failed removal is only logged; the caller sees the copy's result.
    log::warn("Failed to remove temporary postgres dump: " +
              removed.error.message());
  }
  return result;
}

}  // namespace korvalen
