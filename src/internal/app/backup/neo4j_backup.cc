/*
 * Backs up Neo4j by edition. Enterprise takes an online backup into the container's work directory
 * and copies it out. Community reads Neo4j's pid, runs the stop protocol, dumps the frozen
 * database and copies the dump out. Both check the database name before any container command.
 * Both run their main steps in a lambda so that clean-up follows every result, shielded and under
 * the clean-up guard's context.
 */
#include "backup/neo4j_backup.h"

#include <fmt/format.h>

#include <memory>
#include <utility>

#include "backup/neo4j_edition.h"
#include "backup/neo4j_stop.h"
#include "core/log.h"
#include "core/make_directories.h"
#include "core/path_component.h"
#include "core/quoted_text.h"
#include "exec/error_output.h"

namespace korvalen {
namespace {

constexpr const char* kNeo4jService = "database";

// Groups AttributeValue nodes by value and draws one random UUID per group. It sets that UUID on
// every node of the group, committing in batches through CALL ... IN TRANSACTIONS.
constexpr const char* kRedactionQuery =
    "MATCH (av:AttributeValue) WITH av.value AS av_value, collect(av) AS "
    "av_verts WITH av_value, av_verts, randomUUID() as new_value CALL "
    "(av_value, new_value, av_verts) { UNWIND av_verts AS av SET av.value = "
    "new_value } IN TRANSACTIONS";

// One table serves both naming and parsing, so the list of accepted values in errors follows its
// order.
constexpr std::pair<Neo4jBackupMetadata, std::string_view> kMetadataNames[] = {
    {Neo4jBackupMetadata::All, "all"},
    {Neo4jBackupMetadata::Users, "users"},
    {Neo4jBackupMetadata::Roles, "roles"},
    {Neo4jBackupMetadata::None, "none"},
};

// The message is what, a colon and the cause, then a new line with Output: and the end of the
// command's output.
Error withOutput(const CommandOutput& out, const char* what) {
  return wrapWithText(
      out.error, fmt::format("{}: {}\nOutput: {}", what, out.error.message(),
                             errorOutputTail(out.output)));
}

}  // namespace

std::string_view neo4jBackupMetadataName(Neo4jBackupMetadata metadata) {
  for (const auto& [value, name] : kMetadataNames) {
    if (value == metadata) return name;
  }
  // Reached only for a value outside the table, which falls back to all.
  return "all";
}

Expected<Neo4jBackupMetadata> parseNeo4jBackupMetadata(std::string_view text) {
  std::string accepted;
  for (const auto& [value, name] : kMetadataNames) {
    if (name == text) return value;
    // Builds "all, users, roles, none" while searching, so a miss names every value. Matching is
    // exact, so "Users" fails.
    accepted += accepted.empty() ? "" : ", ";
    accepted += name;
  }
  return errorf("{} is not one of {}", quoteText(text), accepted);
}

Error checkNeo4jDatabaseName(const std::string& name) {
  constexpr const char* kWhat =
      "invalid Neo4j database name (KORVALEN_DB_DATABASE)";
  if (Error err = checkPathComponent(name)) return wrapError(err, kWhat);
  // checkPathComponent has already refused the empty name, so front() reads a real character.
  if (name.front() == '-') {
    return errorf("{}: {} starts with \"-\" and would be read as an option",
                  kWhat, quoteText(name));
  }
  return Error();
}

Error backupNeo4jEnterprise(KorvalenOps& ops, const Context& ctx,
                            CleanupGuard& cleanup,
                            const std::string& backupRoot,
                            Neo4jBackupMetadata metadata) {
  log::info("Backing up Neo4j database (Enterprise Edition online backup)...");
  // Checked before the work directory is made, so a bad name runs no container command.
  if (Error err = checkNeo4jDatabaseName(ops.config().neo4jDatabase)) {
    return err;
  }
  if (CommandOutput dir =
          ops.exec(ctx, kNeo4jService, {"mkdir", "-p", kNeo4jWorkDir});
      dir.error) {
    return wrapError(dir.error, "failed to create backup directory");
  }
  // The lambda yields one result, and the work directory removal below still runs after a failed
  // backup or copy.
  Error result = [&]() -> Error {
    CommandOutput backup =
        ops.exec(ctx, kNeo4jService,
                 {"neo4j-admin", "database", "backup", "--expand-commands",
                  fmt::format("--include-metadata={}",
                              neo4jBackupMetadataName(metadata)),
                  std::string("--to-path=") + kNeo4jWorkDir,
                  ops.config().neo4jDatabase});
    if (backup.error) return withOutput(backup, "failed to backup neo4j");
    if (Error err = ops.copyFrom(ctx, kNeo4jService, kNeo4jWorkDir,
                                 backupRoot + "/database")) {
      return wrapError(err, "failed to copy database backup");
    }
    log::info("Neo4j backup completed");
    return Error();
  }();
  // Clean-up uses the guard's context and per-call limit rather than ctx, under its shield.
  std::unique_ptr<SignalScope> shield = cleanup.shield();
  if (CommandOutput removed =
          ops.exec(cleanup.context(), cleanup.timings().cleanupCallLimit,
                   kNeo4jService, {"rm", "-rf", kNeo4jWorkDir});
      removed.error) {
    log::warn("Failed to remove temporary Neo4j backup directory: " +
              removed.error.message());
  }
  return result;
}

Error backupNeo4jCommunity(KorvalenOps& ops, const Context& ctx,
                           CleanupGuard& cleanup, const std::string& backupRoot,
                           const BackupTimings& timings) {
  log::info("Backing up Neo4j database (Community Edition offline dump)...");
  // Checked before anything is stopped: the name makes the dump's paths.
  if (Error err = checkNeo4jDatabaseName(ops.config().neo4jDatabase)) {
    return err;
  }
  // Read first, because both the stop and the final resume name this process.
  Expected<std::string> pid = readNeo4jPID(ops, ctx);
  if (!pid) return pid.error();
  // A failed stop returns at once; the resume below covers only the paths after a successful stop.
  if (Error err = stopNeo4jCommunity(ops, ctx, cleanup, *pid, timings)) {
    return err;
  }

  const std::string database = ops.config().neo4jDatabase;
  const std::string remoteDump =
      std::string(kNeo4jWorkDir) + "/" + database + ".dump";
  bool dumpAttempted = false;
  Error result = [&]() -> Error {
    // A cancellation arriving after the stop skips the dump but still reaches the resume.
    if (ctx.err()) return ctx.err();
    // The remote work directory was made before the stop: every call while
    // Neo4j is frozen lengthens its downtime.
    if (Error err = makeDirectories(backupRoot + "/database", 0755)) {
      return wrapError(err, "failed to prepare local dump directory");
    }
    // Set just before the dump, so the remote dump is removed only once the dump command ran. A
    // failed local directory skips the removal.
    dumpAttempted = true;
    CommandOutput dump = ops.exec(
        ctx, kNeo4jService,
        {"neo4j-admin", "database", "dump", "--overwrite-destination=true",
         std::string("--to-path=") + kNeo4jWorkDir, database});
    if (dump.error) return withOutput(dump, "failed to dump neo4j database");
    if (Error err =
            ops.copyFrom(ctx, kNeo4jService, remoteDump,
                         backupRoot + "/database/" + database + ".dump")) {
      return wrapError(err, "failed to copy neo4j dump");
    }
    log::info("Neo4j dump completed");
    return Error();
  }();
  std::unique_ptr<SignalScope> shield = cleanup.shield();
  if (dumpAttempted) {
    if (CommandOutput removed =
            ops.exec(cleanup.context(), cleanup.timings().cleanupCallLimit,
                     kNeo4jService, {"rm", "-f", remoteDump});
        removed.error) {
      log::warn(fmt::format("Failed to remove the temporary Neo4j dump {}: {}",
                            remoteDump, removed.error));
    }
  }
  // Runs on every path after the stop. An earlier failure stays the returned error; otherwise a
  // failed resume becomes the result.
  return resumeNeo4j(ops, cleanup, *pid, std::move(result));
}

Error backupDatabase(KorvalenOps& ops, const Context& ctx,
                     CleanupGuard& cleanup, const std::string& backupRoot,
                     Neo4jBackupMetadata metadata, Neo4jEdition edition,
                     const BackupTimings& timings) {
  // Only Community takes the offline path; Enterprise and Unknown take the online backup, which
  // alone uses `metadata`.
  if (edition == Neo4jEdition::Community) {
    return backupNeo4jCommunity(ops, ctx, cleanup, backupRoot, timings);
  }
  return backupNeo4jEnterprise(ops, ctx, cleanup, backupRoot, metadata);
}

Error redactDatabase(KorvalenOps& ops, const Context& ctx) {
  log::warn(
      "Redacting attribute values in the database. This operation is "
      "destructive and irreversible!");
  CypherCall call =
      cypherShell(ops.config(), ops.config().neo4jDatabase, kRedactionQuery);
  if (CommandOutput out =
          ops.exec(ctx, kNeo4jService, call.command, call.options);
      out.error) {
    return wrapError(out.error, "failed to redact database");
  }
  log::info("Database redaction completed");
  return Error();
}

}  // namespace korvalen
