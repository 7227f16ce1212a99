/*
 * Builds the `backup` command tree: create, prune, list, verify and the key commands. Flag objects
 * live in shared pointers that the actions capture, so their values, with the environment
 * fallback, are read only when a command runs. `create` turns its flags into a BackupRequest,
 * stores retention in the configuration, attaches an S3 client factory, checks the request, and
 * then runs createBackup under a signal scope. `prune` shares the retention flags and calls
 * pruneBackups. `list` prints the local directory and then, when a bucket is configured, the
 * bucket's names.
 */
#include "cli/backup_commands.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <csignal>

#include "backup/backup_archives.h"
#include "backup/create_backup.h"
#include "backup/encrypted_archive_check.h"
#include "backup/prune_backups.h"
#include "backup/s3_client_factory.h"
#include "backup/s3_listing.h"
#include "cli/backup_key_commands.h"
#include "config/format_bytes.h"
#include "core/log.h"
#include "core/signals.h"

namespace korvalen::cli {
namespace {

// The two rules of retention; 0 or less turns one off.
void addRetentionFlags(CLI::App& command, IntegerFlag& days,
                       IntegerFlag& count) {
  days.addTo(command,
             "Keep the backups younger than this many days; with "
             "--retention-count, a backup either keeps stays (0: off)");
  count.addTo(command,
              "Keep this many newest backups; the newest is always kept "
              "(0: off)");
}

RetentionConfig retentionFrom(const IntegerFlag& days, const IntegerFlag& count,
                              const EnvironmentLookup& environment) {
  return RetentionConfig{.days = days.value(environment),
                         .count = count.value(environment)};
}

// The S3 client that retention prunes a bucket with, for the bucket the
// settings name.
S3BackendFactory retentionS3Client(KorvalenOps& ops) {
  // Called only after retention has been stored in the configuration.
  return s3ClientFactory(ops.config(), ops.environment());
}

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
  addRetentionFlags(create, flags.retentionDays, flags.retentionCount);
  flags.encrypt.addTo(create,
                      "Encrypt the archive to the built-in recipient key, or "
                      "to the key of --encryption-key (gives NAME.tar.gz.enc)");
  flags.encryptionKey.addTo(
      create,
      "Encrypt the archive to the public key in this file (the output of "
      "backup keygen); implies --encrypt");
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
  // The default "all" goes through the same parse as a value the operator gives.
  Expected<Neo4jBackupMetadata> metadata =
      parseNeo4jBackupMetadata(flags.neo4jMetadata.value(environment));
  if (!metadata) return wrapError(metadata.error(), "invalid --neo4j-metadata");
  request.neo4jMetadata = *metadata;
  request.skipTaskManager = flags.skipTaskManager.value(environment);
  request.redact = flags.redact.value(environment);
  request.encrypt = flags.encrypt.value(environment);
  request.encryptionKeyPath = flags.encryptionKey.value(environment);
  request.uploadToS3 = flags.uploadS3.value(environment);
  request.keepLocal = flags.keepLocal.value(environment);
  const std::string sleep = flags.sleepAfter.value(environment);
  // The default "0s" parses to zero; a duration that parses but is negative is refused below,
  // quoting the text as given.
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
  // Stored before the request check, so checkBackupRequest sees this run's retention.
  ops.config().retention =
      retentionFrom(flags.retentionDays, flags.retentionCount, environment);
  // Set before the check, which receives the complete request.
  request->s3Backend = retentionS3Client(ops);
  if (Error err = checkBackupRequest(*request, ops.config())) return err;
  // SIGINT and SIGTERM end the backup's waits and remaining steps instead
  // of the process, so that stopped services are started again and a
  // frozen Neo4j is resumed.
  SignalScope signals(Context::background(), {SIGINT, SIGTERM, SIGHUP});
  Error err = createBackup(ops, signals.context(), *request, timings);
  // Only a failure with a signal received is worded as an interruption; a plain failure is
  // returned unchanged, and a signal after a successful backup still leaves success.
  if (err && signals.received() != 0) {
    return wrapError(err, "backup interrupted");
  }
  return err;
}

void printBackups(const std::vector<StoredBackup>& backups, std::ostream& out) {
  for (const StoredBackup& backup : backups) {
    // Name, size right-aligned in ten columns, and the modification time in local time to the
    // second.
    out << fmt::format(
        "{}  {:>10}  {:%Y-%m-%d %H:%M:%S}\n", backup.name,
        formatBytes(backup.sizeBytes),
        fmt::localtime(std::chrono::system_clock::to_time_t(backup.modified)));
  }
  out.flush();
}

Error listBackupsInS3(KorvalenOps& ops, std::ostream& out) {
  // Ctrl-C ends the listing and the command at once.
  SignalScope signals(Context::background(), {SIGINT, SIGTERM, SIGHUP});
  Expected<S3Listing> listing =
      listS3Backups(ops.config(), ops.environment(), signals.context());
  // A failed S3 listing fails the command even though the local listing has already been printed.
  if (!listing) return listing.error();
  if (listing->names.empty()) {
    log::info("No backups found in " + listing->location);
    return Error();
  }
  log::info("Backups in " + listing->location + ":");
  // Headings go to the log and only the names go to `out`, so the output stays a plain list.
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
      "Create, list, verify and prune backups of the Korvalen deployment's "
      "Neo4j and task-manager databases.");

  CLI::App& create = tree.addCommand(
      backup, "create", "Create a backup of the deployment",
      "Create a consistent backup of the Neo4j database and the task-manager "
      "PostgreSQL database as korvalen_backup_<time>.tar.gz in the backup "
      "directory. On the Neo4j Community edition the application services "
      "are stopped for the backup and started again afterwards. With "
      "--retention-days or --retention-count, older backups are pruned "
      "afterwards as `backup prune` does.");
  // Held by the action, so the flags bound here stay alive when the command runs.
  auto flags = std::make_shared<BackupCreateFlags>();
  addCreateFlags(create, *flags);
  tree.setAction(
      create,
      [flags, &ops, environment, timings]() {
        return runBackupCreate(ops, *flags, environment, timings);
      },
      UsageOnFailure::Hide);

  CLI::App& prune = tree.addCommand(
      backup, "prune", "Delete old backups by a retention policy",
      "Apply retention to the backup directory, and to the S3 bucket when "
      "--s3-bucket is set, without making a backup: the newest backup is "
      "always kept, and so is every backup younger than --retention-days or "
      "among the --retention-count newest. Only files named "
      "korvalen_backup_<time>.tar.gz[.enc] are ever deleted. With --dry-run "
      "the backups that would be deleted are listed and none is. Fails when "
      "no rule is set or when any location could not be pruned.");
  auto pruneFlags = std::make_shared<BackupPruneFlags>();
  addRetentionFlags(prune, pruneFlags->retentionDays,
                    pruneFlags->retentionCount);
  pruneFlags->dryRun.addTo(prune,
                           "Only list the backups that would be deleted");
  tree.setAction(
      prune,
      [pruneFlags, &ops, environment]() -> Error {
        // prune stores retention in the configuration as create does, before pruneBackups reads
        // it.
        ops.config().retention = retentionFrom(
            pruneFlags->retentionDays, pruneFlags->retentionCount, environment);
        // The last argument is true to really delete; --dry-run passes false and only lists.
        return pruneBackups(interruptionContext(), ops.config(),
                            retentionS3Client(ops),
                            !pruneFlags->dryRun.value(environment));
      },
      UsageOnFailure::Hide);

  CLI::App& list = tree.addCommand(
      backup, "list", "List the backups in the backup directory",
      "List the backup archives in the backup directory, newest first, with "
      "their size and time; with an S3 bucket set (--s3-bucket), also the "
      "backups stored there.");
  // A failure reading the local directory ends the command before S3 is tried, while an empty
  // directory still goes on to the bucket.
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
    // Without a bucket, the command ends after the local listing.
    if (ops.config().s3.bucket.empty()) return Error();
    return listBackupsInS3(ops, out);
  });

  CLI::App& verify = tree.addCommand(
      backup, "verify", "Check a backup archive against its checksums",
      "Read a backup archive once and check every file against the SHA-256 "
      "checksums of its backup_information.json.");
  auto archive = std::make_shared<std::string>();
  verify.add_option("archive", *archive, "The backup archive to check")
      ->required();
  // The empty default means no key, which selects the plain verification.
  auto verifyKey = std::make_shared<TextFlag>("key", "");
  verifyKey->addTo(verify,
                   "The private key file (PKCS#8 PEM) of an encrypted archive, "
                   "which is decrypted in memory as it is checked");
  tree.setAction(
      verify,
      [archive, verifyKey, environment]() -> Error {
        const std::string key = verifyKey->value(environment);
        // Only the encrypted path takes interruptionContext, so a signal can stop its in-memory
        // decryption; the plain check takes no context.
        Expected<VerifiedBackup> verified =
            key.empty() ? verifyBackupArchive(*archive)
                        : verifyEncryptedBackupArchive(interruptionContext(),
                                                       *archive, key);
        if (!verified) return verified.error();
        log::info("Backup verified", {{"path", *archive},
                                      {"backup_id", verified->backupID},
                                      {"files", verified->filesChecked}});
        return Error();
      },
      UsageOnFailure::Hide);

  // keygen and decrypt join the same `backup` group.
  attachBackupKeyCommands(tree, backup, environment, out);
}

}  // namespace korvalen::cli
