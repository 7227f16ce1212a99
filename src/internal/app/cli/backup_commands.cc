#include "cli/backup_commands.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <csignal>

#include "backup/backup_archives.h"
#include "backup/create_backup.h"
#include "backup/s3_listing.h"
#include "config/format_bytes.h"
#include "core/log.h"
#include "core/signals.h"

namespace korvalen::cli {
namespace {

void addCreateFlags(CLI::App& create, BackupCreateFlags& flags) {
  flags.force.addTo(create,
                    "Skip the wait for running tasks (required with --redact)");
  flags.neo4jMetadata.addTo(
      create,
      "Metadata to include in a Neo4j Enterprise online backup "
      "(all, users, roles or none)");
  flags.skipTaskManager.addTo(
      create, "Leave the task-manager PostgreSQL database out of the backup");
  flags.sleepAfter.addTo(
      create,
      "Pause this long after the backup, for example to let a file transfer "
      "finish (e.g. 5m)");
  flags.redact.addTo(create,
                     "Replace every attribute value in the graph with a random "
                     "UUID before the backup (destructive; needs --force)");
  flags.uploadS3.addTo(create,
                       "Upload the backup to the S3 bucket (--s3-bucket) and "
                       "delete the local file afterwards unless --keep-local");
  flags.keepLocal.addTo(create,
                        "Keep the local backup file after a successful upload");
}

}  // namespace

Expected<BackupRequest> backupRequestFrom(
    const BackupCreateFlags& flags, const EnvironmentLookup& environment) {
  BackupRequest request;
  request.force = flags.force.value(environment);
  Expected<Neo4jBackupMetadata> metadata =
      parseNeo4jBackupMetadata(flags.neo4jMetadata.value(environment));
  if (!metadata) return wrapError(metadata.error(), "invalid --neo4j-metadata");
  request.neo4jMetadata = *metadata;
  request.skipTaskManager = flags.skipTaskManager.value(environment);
  request.redact = flags.redact.value(environment);
  request.uploadToS3 = flags.uploadS3.value(environment);
  request.keepLocal = flags.keepLocal.value(environment);
  const std::string sleep = flags.sleepAfter.value(environment);
  Expected<Duration> pause = parseDuration(sleep);
  if (!pause) return wrapError(pause.error(), "invalid --sleep-after");
  if (*pause < Duration::zero()) {
    return errorf("invalid --sleep-after: {} is negative", sleep);
  }
  request.sleepAfter = *pause;
  return request;
}

namespace {

Error runBackupCreate(KorvalenOps& ops, const BackupCreateFlags& flags,
                      const EnvironmentLookup& environment,
                      const BackupTimings& timings) {
  // Everything the request and the configuration make impossible is
  // refused here, before the deployment is even looked at.
  Expected<BackupRequest> request = backupRequestFrom(flags, environment);
  if (!request) return request.error();
  if (Error err = checkBackupRequest(*request, ops.config())) return err;
  // SIGINT and SIGTERM end the backup's waits and remaining steps instead
  // of the process, so that stopped services are started again and a
  // frozen Neo4j is resumed.
  SignalScope signals(Context::background(), {SIGINT, SIGTERM, SIGHUP});
  Error err = createBackup(ops, signals.context(), *request, timings);
  if (err && signals.received() != 0) {
    return wrapError(err, "backup interrupted");
  }
  return err;
}

void printBackups(const std::vector<StoredBackup>& backups, std::ostream& out) {
  for (const StoredBackup& backup : backups) {
    out << fmt::format(
        "{}  {:>10}  {:%Y-%m-%d %H:%M:%S}\n", backup.name,
        formatBytes(backup.sizeBytes),
        fmt::localtime(std::chrono::system_clock::to_time_t(backup.modified)));
  }
  out.flush();
}

Error listBackupsInS3(const Configuration& config, std::ostream& out) {
  // Ctrl-C ends the listing and the command at once.
  SignalScope signals(Context::background(), {SIGINT, SIGTERM, SIGHUP});
  Expected<S3Listing> listing = listS3Backups(config, signals.context());
  if (!listing) return listing.error();
  if (listing->names.empty()) {
    log::info("No backups found in " + listing->location);
    return Error();
  }
  log::info("Backups in " + listing->location + ":");
  for (const std::string& name : listing->names) out << name << "\n";
  out.flush();
  return Error();
}

}  // namespace

void attachBackupCommands(CommandTree& tree, KorvalenOps& ops,
                          const EnvironmentLookup& environment,
                          const BackupTimings& timings, std::ostream& out) {
  CLI::App& backup = tree.addCommand(
      tree.root(), "backup", "Back up the Korvalen deployment",
      "Create, list and verify backups of the Korvalen deployment's Neo4j "
      "and task-manager databases.");

  CLI::App& create = tree.addCommand(
      backup, "create", "Create a backup of the deployment",
      "Create a consistent backup of the Neo4j database and the task-manager "
      "PostgreSQL database as korvalen_backup_<time>.tar.gz in the backup "
      "directory. On the Neo4j Community edition the application services "
      "are stopped for the backup and started again afterwards.");
  auto flags = std::make_shared<BackupCreateFlags>();
  addCreateFlags(create, *flags);
  tree.setAction(
      create,
      [flags, &ops, environment, timings]() {
        return runBackupCreate(ops, *flags, environment, timings);
      },
      UsageOnFailure::Hide);

  CLI::App& list = tree.addCommand(
      backup, "list", "List the backups in the backup directory",
      "List the backup archives in the backup directory, newest first, with "
      "their size and time; with an S3 bucket set (--s3-bucket), also the "
      "backups stored there.");
  tree.setAction(list, [&ops, &out]() -> Error {
    const std::string dir = ops.config().backupDir;
    Expected<std::vector<StoredBackup>> backups = listStoredBackups(dir);
    if (!backups) return backups.error();
    if (backups->empty()) {
      log::info("No backups found in " + dir);
    } else {
      log::info("Backups in " + dir + ":");
      printBackups(*backups, out);
    }
    if (ops.config().s3.bucket.empty()) return Error();
    return listBackupsInS3(ops.config(), out);
  });

  CLI::App& verify = tree.addCommand(
      backup, "verify", "Check a backup archive against its checksums",
      "Read a backup archive once and check every file against the SHA-256 "
      "checksums of its backup_information.json.");
  auto archive = std::make_shared<std::string>();
  verify.add_option("archive", *archive, "The backup archive to check")
      ->required();
  tree.setAction(
      verify,
      [archive]() -> Error {
        Expected<VerifiedBackup> verified = verifyBackupArchive(*archive);
        if (!verified) return verified.error();
        log::info("Backup verified", {{"path", *archive},
                                      {"backup_id", verified->backupID},
                                      {"files", verified->filesChecked}});
        return Error();
      },
      UsageOnFailure::Hide);
}

}  // namespace korvalen::cli
