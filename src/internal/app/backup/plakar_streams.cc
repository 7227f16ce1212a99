/*
 * Produces the database streams that snapshots read. Each DataFunction runs its command only when
 * called and returns a reader that fails after the idle limit and, on close, runs the step that
 * puts the container back. Enterprise Neo4j streams a tar of an online backup and removes its work
 * directory on close. Community freezes Neo4j, streams a dump and resumes Neo4j on close.
 * PostgreSQL streams pg_dump and has no close step. Stream commands run under the run's context,
 * and the restoring steps under the CleanupGuard's context.
 */
#include "backup/plakar_streams.h"

#include <fmt/format.h>

#include <memory>
#include <utility>

#include "backup/neo4j_stop.h"
#include "core/ascii_case.h"
#include "core/log.h"
#include "exec/error_output.h"
#include "exec/exec_read_closer.h"

namespace korvalen {
namespace {

constexpr const char* kStreamedNeo4jService = "database";
constexpr const char* kStreamedPostgresService = "task-manager-db";

// The command's output behind the idle limit, ending with `onClose`.
std::unique_ptr<ReadCloser> idleLimitedStream(CommandPipe pipe,
                                              std::function<void()> onClose,
                                              Duration idleLimit) {
  // The pipe's kill is handed over too, so the reader can end the command; onClose may be empty.
  return std::make_unique<ExecReadCloser>(
      std::move(pipe.reader), std::move(pipe.wait), std::move(onClose),
      idleLimit, std::move(pipe.kill));
}

// Removes the container's online-backup directory, under the clean-up's
// context.
void removeNeo4jWorkDir(KorvalenOps& ops, CleanupGuard& cleanup) {
  // The shield is held for the whole rm, and the call runs under the clean-up context with its own
  // time limit, so the removal does not depend on the run's context.
  std::unique_ptr<SignalScope> shield = cleanup.shield();
  CommandOutput removed =
      ops.exec(cleanup.context(), cleanup.timings().cleanupCallLimit,
               kStreamedNeo4jService, {"rm", "-rf", kNeo4jWorkDir});
  // A failed removal is only warned about and never becomes the stream's result.
  if (removed.error) {
    log::warn("Failed to remove temporary Neo4j backup directory: " +
              removed.error.message());
  }
}

// Lets the frozen Neo4j finish its exit; a failure is logged by the resume
// step and goes no further.
void resumeAfterStream(KorvalenOps& ops, CleanupGuard& cleanup,
                       const std::string& pid) {
  consumeError(resumeNeo4j(ops, cleanup, pid, Error()));
}

Expected<std::unique_ptr<ReadCloser>> openEnterpriseStream(
    const StreamRun& run, Neo4jBackupMetadata metadata) {
  KorvalenOps& ops = run.ops;
  // Running rm before mkdir clears leftovers from an earlier run, so the backup starts in an empty
  // directory.
  if (CommandOutput prepared =
          ops.exec(run.ctx, kStreamedNeo4jService,
                   {"sh", "-c",
                    fmt::format("rm -rf {0} && mkdir -p {0}", kNeo4jWorkDir)});
      prepared.error) {
    return wrapError(prepared.error,
                     "failed to prepare neo4j backup directory");
  }
  CommandOutput backup = ops.exec(
      run.ctx, kStreamedNeo4jService,
      {"neo4j-admin", "database", "backup", "--expand-commands",
       fmt::format("--include-metadata={}", neo4jBackupMetadataName(metadata)),
       "--compress=false", std::string("--to-path=") + kNeo4jWorkDir,
       ops.config().neo4jDatabase});
  // The work directory is removed here and on a failed pipe start, because no stream exists yet to
  // remove it on close.
  if (backup.error) {
    removeNeo4jWorkDir(ops, run.cleanup);
    // The tail of the command's output is appended to the error text.
    return wrapWithText(
        backup.error,
        fmt::format("failed to backup neo4j: {}\nOutput: {}",
                    backup.error.message(), errorOutputTail(backup.output)));
  }
  CommandPipe pipe =
      ops.execStreamPipe(run.ctx, kStreamedNeo4jService,
                         {"tar", "cf", "-", "-C", "/tmp", "korvalenops"});
  if (pipe.error) {
    removeNeo4jWorkDir(ops, run.cleanup);
    return wrapError(pipe.error, "failed to start neo4j enterprise stream");
  }
  CleanupGuard& cleanup = run.cleanup;
  // ops and cleanup are captured by reference, so both must outlive the returned stream.
  return idleLimitedStream(
      std::move(pipe), [&ops, &cleanup] { removeNeo4jWorkDir(ops, cleanup); },
      run.timings.streamIdleLimit);
}

Expected<std::unique_ptr<ReadCloser>> openCommunityStream(
    const StreamRun& run) {
  KorvalenOps& ops = run.ops;
  Expected<std::string> pid = readNeo4jPID(ops, run.ctx);
  // A pid that cannot be read stops here, before anything is frozen.
  if (!pid) return pid.error();
  if (Error err =
          stopNeo4jCommunity(ops, run.ctx, run.cleanup, *pid, run.timings)) {
    return err;
  }
  // From here Neo4j is frozen until the resume: on every way out.
  CommandPipe pipe =
      ops.execStreamPipe(run.ctx, kStreamedNeo4jService,
                         {"neo4j-admin", "database", "dump", "--to-stdout",
                          ops.config().neo4jDatabase});
  // Neo4j is frozen at this point, so a failed start must resume it before returning.
  if (pipe.error) {
    resumeAfterStream(ops, run.cleanup, *pid);
    return wrapError(pipe.error, "failed to start neo4j community stream");
  }
  CleanupGuard& cleanup = run.cleanup;
  return idleLimitedStream(
      std::move(pipe),
      [&ops, &cleanup, pid = *pid] { resumeAfterStream(ops, cleanup, pid); },
      run.timings.streamIdleLimit);
}

}  // namespace

Expected<DataFunction> neo4jStreamFactory(const StreamRun& run,
                                          const std::string& edition,
                                          Neo4jBackupMetadata metadata) {
  // The database name is checked when the factory is built, before any command runs.
  if (Error err = checkNeo4jDatabaseName(run.ops.config().neo4jDatabase)) {
    return err;
  }
  // Only "community", in any case, selects the dump; any other text, empty included, takes the
  // Enterprise path.
  if (asciiLower(edition) == "community") {
    // run is copied, but its members are references, so what they name must live as long as the
    // DataFunction.
    return DataFunction([run] { return openCommunityStream(run); });
  }
  return DataFunction(
      [run, metadata] { return openEnterpriseStream(run, metadata); });
}

DataFunction postgresStream(const StreamRun& run) {
  return [run]() -> Expected<std::unique_ptr<ReadCloser>> {
    const Configuration& config = run.ops.config();
    ExecOptions options;
    // The password goes in secretEnv under PGPASSWORD rather than into the argument list.
    options.secretEnv["PGPASSWORD"] = config.postgresPassword;
    CommandPipe pipe = run.ops.execStreamPipe(
        run.ctx, kStreamedPostgresService,
        {"pg_dump", "-Fc", "-Z0", "-h", "localhost", "-U",
         config.postgresUsername, "-d", config.postgresDatabase},
        options);
    if (pipe.error) {
      return wrapError(pipe.error, "failed to start postgres stream");
    }
    // No close step: pg_dump leaves nothing in the container to restore.
    return idleLimitedStream(std::move(pipe), {}, run.timings.streamIdleLimit);
  };
}

}  // namespace korvalen
