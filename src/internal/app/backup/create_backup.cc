#include "backup/create_backup.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "archive/tarball.h"
#include "backup/app_services.h"
#include "backup/backup_metadata.h"
#include "backup/checksums.h"
#include "backup/cleanup_guard.h"
#include "backup/create_retention.h"
#include "backup/deployment_claim.h"
#include "backup/encryption/encrypt_file.h"
#include "backup/encryption/recipient_key.h"
#include "backup/free_backup_name.h"
#include "backup/neo4j_backup.h"
#include "backup/neo4j_edition.h"
#include "backup/plakar_backup.h"
#include "backup/retention/retention_policy.h"
#include "backup/s3/s3_client.h"
#include "backup/task_manager_dump.h"
#include "backup/task_quiescing.h"
#include "config/created_archive_log.h"
#include "core/errno_error.h"
#include "core/log.h"
#include "core/make_directories.h"
#include "core/path_join.h"
#include "core/publish_file.h"
#include "core/removal_guard.h"
#include "core/unique_directory.h"
#include "core/write_file.h"

namespace korvalen {
namespace {

// Inside the backup directory: the dumps may be many GiB (too much for a
// /tmp held in memory), and the finished archive is moved to its name by a
// rename on the same file system. The leading dot and the name keep it out
// of the backup list and retention.
constexpr std::string_view kStagingPrefix = ".korvalen_backup_staging_";

// Moves the finished archive to its name, never replacing anything.
Expected<std::string> publishArchive(const std::string& partial,
                                     const std::string& archivePath) {
  if (Error err = renameNoReplace(partial, archivePath)) return err;
  return archivePath;
}

// What the steps of one backup share, and what they owe on the way out:
// the staging tree goes first, then the stopped services are started.
class BackupRun {
 public:
  BackupRun(KorvalenOps& ops, const Context& ctx, const BackupRequest& request,
            const BackupTimings& timings)
      : ops_(ops),
        ctx_(ctx),
        request_(request),
        timings_(timings),
        cleanup_(ctx, timings),
        claim_(BackupOwner::current()) {}

  // What the run owes goes under the clean-up's own context: the signal
  // that ended the steps must not also cancel the restart.
  Error run() {
    Error result = steps();
    std::unique_ptr<SignalScope> shield = cleanup_.shield();
    staging_.remove();
    if (!stopped_.empty()) {
      if (Error err = startAppContainers(ops_, cleanup_, stopped_)) {
        log::error("Failed to restart services after backup: " + err.message());
        if (!result) {
          result = wrapError(err, "failed to restart services after backup");
        }
      }
    }
    claim_.release(ops_, cleanup_);
    return result;
  }

 private:
  // A cancelled run ends before the next step; what it owes still runs.
  Error interrupted() const { return ctx_.err(); }

  Error steps() {
    // `backup create` checked this already; a bundle's backup reaches the
    // engine without that command.
    if (Error err = checkBackupRequest(request_, ops_.config())) return err;
    if (Error err = ops_.detectEnvironment(ctx_)) return err;
    if (Error err = claimDeployment()) return err;

    edition_ = detectNeo4jEditionInfo(ops_, ctx_, "backup");
    if (edition_.isCommunity()) {
      log::warn(
          "Neo4j Community Edition detected; Korvalen services will be "
          "stopped and restarted before the backup begins.");
      log::warn(
          "Waiting 10 seconds to allow the user to abort... CTRL+C to "
          "cancel.");
      if (ctx_.waitFor(timings_.communityPause)) return interrupted();
    }
    if (request_.redact) {
      if (Error err = redactDatabase(ops_, ctx_)) return err;
    }
    const std::string korvalenVersion = ops_.getKorvalenVersion(ctx_);
    if (!request_.force) {
      log::info("Checking for running tasks before backup...");
      if (Error err = waitForRunningTasks(ops_, ctx_, timings_)) return err;
    }
    if (Error err = interrupted()) return err;
    if (edition_.isCommunity()) {
      StoppedServices stop = stopAppContainers(ops_, ctx_);
      stopped_ = std::move(stop.services);
      if (stop.error) {
        std::vector<std::string> partial = std::exchange(stopped_, {});
        if (!stop.failed.empty()) partial.push_back(stop.failed);
        if (Error err = startAppContainers(ops_, cleanup_, partial)) {
          log::warn("Failed to restart services after stop error: " +
                    err.message());
        }
        return wrapError(stop.error,
                         "failed to stop services for Neo4j Community backup");
      }
    }
    return backUp(korvalenVersion);
  }

  // Before anything is changed: the database name becomes local and
  // container paths, and only one backup of a deployment may run at a time.
  Error claimDeployment() {
    if (Error err = checkNeo4jDatabaseName(ops_.config().neo4jDatabase)) {
      return err;
    }
    return claim_.claim(ops_, ctx_);
  }

  Error backUp(const std::string& korvalenVersion) {
    const std::string backupDir = ops_.config().backupDir;
    // The name goes into the metadata before the archive exists; the
    // backup lock keeps other runs of this tool from taking it meanwhile.
    Expected<std::string> freeName =
        freeBackupFilename(backupDir, std::chrono::system_clock::now());
    if (!freeName) return freeName.error();
    const std::string filename = *freeName;
    const std::string archivePath = joinPath(backupDir, filename);

    Expected<std::string> staging =
        makeUniqueDirectory(backupDir, kStagingPrefix, 0700);
    if (!staging) {
      return wrapError(staging.error(), "failed to create temp directory");
    }
    staging_ = RemovalGuard(*staging, "staging directory");
    log::info("Creating backup", {{"filename", filename},
                                  {"backup_dir", backupDir},
                                  {"neo4j_edition", edition_.name}});
    const std::string backupRoot = staging_.path() + "/backup";
    if (Error err = makeDirectories(backupRoot, 0755)) {
      return wrapError(err, "failed to create backup directory");
    }
    BackupMetadata metadata = createBackupMetadata(
        backupIDFromFilename(filename), !request_.skipTaskManager,
        korvalenVersion, edition_.name);
    metadata.redacted = request_.redact;
    metadata.encrypted = request_.encrypted();

    if (Error err = interrupted()) return err;
    if (Error err = backupDatabase(ops_, ctx_, cleanup_, backupRoot,
                                   request_.neo4jMetadata, edition_.edition,
                                   timings_)) {
      return err;
    }
    if (Error err = interrupted()) return err;
    if (request_.skipTaskManager) {
      log::info("Skipping task manager database backup as requested");
    } else if (Error err =
                   backupTaskManagerDB(ops_, ctx_, cleanup_, backupRoot)) {
      return err;
    }
    Expected<std::map<std::string, std::string>> checksums =
        calculateBackupChecksums(backupRoot, request_.skipTaskManager);
    if (!checksums) return checksums.error();
    metadata.checksums = std::move(*checksums);
    Expected<std::string> encoded = encodeBackupMetadata(metadata);
    if (!encoded)
      return wrapError(encoded.error(), "failed to marshal metadata");
    if (Error err = writeWholeFile(backupRoot + "/" + kBackupMetadataFile,
                                   *encoded, 0644)) {
      return wrapError(err, "failed to write metadata");
    }
    log::info("Artifact store backup will be added in future versions");
    if (Error err = interrupted()) return err;
    log::info("Creating backup archive...");
    // Packed inside the private staging directory (owner-only, as the
    // archive holds the whole database) and moved into the backup
    // directory only when complete, never over anything already there.
    // Both are one file system, so the move is a rename.
    const std::string partial = joinPath(staging_.path(), filename);
    if (Error err = createTarball(partial, staging_.path(), "backup/",
                                  TarballOptions{.context = ctx_})) {
      return wrapError(err, "failed to create archive");
    }
    // A finished archive is published even when a stop was asked for
    // meanwhile: the data is taken, and only the steps after it are left.
    // Never over anything: should the name have been taken since it was
    // chosen, the archive stays where it is (below).
    Expected<std::string> published = publishArchive(partial, archivePath);
    if (!published) {
      // The data is taken and the archive complete: it stays, in the
      // staging directory, for the operator to move.
      removeOrWarn(backupRoot, "staging directory");
      staging_.release();
      return wrapWithText(
          published.error(),
          fmt::format(
              "failed to create archive {}: {}; the finished archive is "
              "kept at {}",
              archivePath, published.error().message(), partial));
    }
    Expected<std::string> result = encryptIfAsked(*published);
    if (!result) return result.error();
    const std::string resultName =
        std::filesystem::path(*result).filename().string();
    logArchiveCreated("Backup created successfully", *result, resultName);
    if (request_.uploadToS3) {
      if (Error err = upload(*result)) return err;
    }
    return afterArchive(resultName);
  }

  // The archive's path, or its encrypted form's, which then replaces it.
  Expected<std::string> encryptIfAsked(const std::string& archive) {
    if (!request_.encrypted()) return archive;
    Expected<PublicKey> recipient =
        loadEncryptionKey(request_.encryptionKeyPath);
    if (!recipient) {
      return wrapError(recipient.error(), "failed to load encryption key");
    }
    log::info("Encrypting backup archive...");
    const std::string encrypted = archive + ".enc";
    // A stop ends the encryption with no encrypted file; the plain archive
    // stays, as it is removed only once its encrypted form is complete.
    if (Error err = encryptFile(ctx_, archive, encrypted, *recipient)) {
      return wrapError(err, "failed to encrypt backup");
    }
    if (::unlink(archive.c_str()) != 0) {
      log::warn("Failed to remove plaintext backup: " +
                fileError("remove", archive, errno).message());
    }
    return encrypted;
  }

  // A failed upload keeps the local file and skips what follows.
  Error upload(const std::string& path) {
    Expected<std::string> location =
        uploadBackupToS3(ops_.config(), ops_.environment(), ctx_, path);
    if (!location) {
      return wrapError(location.error(),
                       "backup created locally but S3 upload failed");
    }
    log::info("Backup uploaded to: " + *location);
    if (request_.keepLocal) return Error();
    if (::unlink(path.c_str()) != 0) {
      log::warn("Failed to delete local backup file: " +
                fileError("remove", path, errno).message());
    } else {
      log::info("Local backup file deleted: " + path);
    }
    return Error();
  }

  // Retention, then the final pause.
  Error afterArchive(const std::string& resultName) {
    // Under the run's context, so that a stop ends the pruning between two
    // deletions rather than waiting for all of them.
    if (Error err =
            applyCreateRetention(ctx_, ops_.config(), request_.uploadToS3,
                                 request_.s3Backend, resultName)) {
      return wrapWithText(
          err, fmt::format("backup succeeded ({}); retention failed: {}",
                           resultName, err.message()));
    }
    if (request_.sleepAfter > Duration::zero()) {
      log::info(fmt::format("Sleeping for {} to allow backup file transfer...",
                            formatDuration(request_.sleepAfter)));
      log::info("Press Ctrl+C to exit early if file transfer is complete");
      (void)ctx_.waitFor(request_.sleepAfter);
    }
    return Error();
  }

  KorvalenOps& ops_;
  const Context& ctx_;
  const BackupRequest& request_;
  const BackupTimings& timings_;
  CleanupGuard cleanup_;
  DeploymentClaim claim_;
  Neo4jEditionInfo edition_;
  RemovalGuard staging_;
  std::vector<std::string> stopped_;
};

constexpr const char* kS3BucketRequired =
    "S3 bucket is required when S3 upload/download is enabled (use "
    "--s3-bucket or KORVALEN_S3_BUCKET)";

// What only an archive can be refused for: encryption without any
// recipient key, an upload without a bucket, or retention of the bucket
// without a client.
Error checkArchiveRequest(const BackupRequest& request,
                          const Configuration& config);

}  // namespace

Error checkBackupRequest(const BackupRequest& request,
                         const Configuration& config) {
  // The snapshot backend writes no archive: encryption, upload and
  // retention do not apply to it.
  if (!config.backend.isPlakar()) {
    if (Error err = checkArchiveRequest(request, config)) return err;
  }
  if (request.redact && !request.force) {
    return makeError(
        "--redact is a destructive operation that replaces all attribute "
        "values in the database with random UUIDs; use --force to confirm");
  }
  return Error();
}

namespace {

Error checkArchiveRequest(const BackupRequest& request,
                          const Configuration& config) {
  if (request.uploadToS3 && retentionEnabled(config.retention) &&
      !request.s3Backend) {
    return makeError(
        "retention of the S3 bucket needs an S3 client, which this build does "
        "not have");
  }
  if (request.encrypted() && request.encryptionKeyPath.empty() &&
      !hasBuiltInRecipientKey()) {
    return makeError(
        "--encrypt needs the recipient's public key file: this build has no "
        "built-in recipient key; give one with --encryption-key");
  }
  if (request.uploadToS3 && config.s3.bucket.empty()) {
    return makeError(kS3BucketRequired);
  }
  return Error();
}

}  // namespace

Expected<std::string> uploadBackupToS3(const Configuration& config,
                                       const EnvironmentLookup& environment,
                                       const Context& ctx,
                                       const std::string& path) {
  if (config.s3.bucket.empty()) return makeError(kS3BucketRequired);
  Expected<std::unique_ptr<s3::S3Client>> client = s3::S3Client::create(
      config.s3, s3::S3ClientOptions{.environment = environment});
  if (!client) return wrapError(client.error(), "failed to create S3 client");
  return (*client)->upload(ctx, path);
}

BackupRequest BackupRequest::standard() {
  BackupRequest request;
  request.force = true;
  return request;
}

Error createBackup(KorvalenOps& ops, const Context& ctx,
                   const BackupRequest& request, const BackupTimings& timings) {
  const Configuration& config = ops.config();
  if (config.backend.isPlakar()) {
    if (retentionEnabled(config.retention)) {
      log::warn(fmt::format(
          "retention not yet supported for the {} backend; skipping retention "
          "(no backups will be pruned)",
          config.backend.name));
    }
    return createPlakarBackup(ops, ctx, request, timings,
                              defaultSnapshotEngine());
  }
  return BackupRun(ops, ctx, request, timings).run();
}

}  // namespace korvalen
