#include "backup/create_backup.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "archive/tarball.h"
#include "backup/app_services.h"
#include "backup/backup_lock.h"
#include "backup/backup_marker.h"
#include "backup/backup_metadata.h"
#include "backup/checksums.h"
#include "backup/cleanup_guard.h"
#include "backup/neo4j_backup.h"
#include "backup/neo4j_edition.h"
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
        owner_(BackupOwner::current()) {}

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
    if (markerClaimed_) releaseBackupMarker(ops_, cleanup_, owner_);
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
  // container paths, and only one backup of a deployment may run at a time
  // (the lock for this machine, the marker in the container for any).
  Error claimDeployment() {
    if (Error err = checkNeo4jDatabaseName(ops_.config().neo4jDatabase)) {
      return err;
    }
    Expected<EnvironmentBackend*> backend = ops_.ensureBackend();
    if (!backend) return backend.error();
    const std::string name = (*backend)->name();
    const std::string target = (*backend)->info();
    const std::string& backupDir = ops_.config().backupDir;
    if (Error err = makeDirectories(backupDir, 0755)) {
      return wrapError(err, "failed to create backup parent directory");
    }
    Expected<BackupLock> lock =
        BackupLock::acquire(backupDir, name, target, owner_);
    if (!lock) return lock.error();
    lock_.emplace(std::move(*lock));
    if (Error err = claimBackupMarker(ops_, ctx_, owner_, name, target))
      return err;
    markerClaimed_ = true;
    return Error();
  }

  Error backUp(const std::string& korvalenVersion) {
    const std::string backupDir = ops_.config().backupDir;
    const std::string filename = generateBackupFilename();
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
    Expected<std::string> published = publishUnderFreeName(
        partial, backupDir, backupIDFromFilename(filename), ".tar.gz");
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
    logArchiveCreated("Backup created successfully", *published,
                      std::filesystem::path(*published).filename().string());
    if (request_.uploadToS3) {
      if (Error err = upload(*published)) return err;
    }
    return afterArchive();
  }

  // A failed upload keeps the local file and skips what follows.
  Error upload(const std::string& path) {
    Expected<std::string> location =
        uploadBackupToS3(ops_.config(), ctx_, path);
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

  // The final pause; retention is refused before anything starts.
  Error afterArchive() {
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
  const BackupOwner owner_;
  std::optional<BackupLock> lock_;
  bool markerClaimed_ = false;
  Neo4jEditionInfo edition_;
  RemovalGuard staging_;
  std::vector<std::string> stopped_;
};

constexpr const char* kS3BucketRequired =
    "S3 bucket is required when S3 upload/download is enabled (use "
    "--s3-bucket or KORVALEN_S3_BUCKET)";

bool retentionConfigured(const RetentionConfig& retention) {
  return retention.days > 0 || retention.count > 0;
}

}  // namespace

Error checkBackupRequest(const BackupRequest& request,
                         const Configuration& config) {
  if (config.backend.isPlakar()) {
    if (retentionConfigured(config.retention)) {
      log::warn(fmt::format(
          "retention not yet supported for the {} backend; skipping retention "
          "(no backups will be pruned)",
          config.backend.name));
    }
    return makeError(
        "the plakar backup backend is not available in this build yet");
  }
  if (retentionConfigured(config.retention)) {
    return makeError("retention is not available in this build yet");
  }
  if (request.uploadToS3 && config.s3.bucket.empty()) {
    return makeError(kS3BucketRequired);
  }
  if (request.redact && !request.force) {
    return makeError(
        "--redact is a destructive operation that replaces all attribute "
        "values in the database with random UUIDs; use --force to confirm");
  }
  return Error();
}

Expected<std::string> uploadBackupToS3(const Configuration& config,
                                       const Context& ctx,
                                       const std::string& path) {
  if (config.s3.bucket.empty()) return makeError(kS3BucketRequired);
  Expected<std::unique_ptr<s3::S3Client>> client =
      s3::S3Client::create(config.s3);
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
  return BackupRun(ops, ctx, request, timings).run();
}

}  // namespace korvalen
