/*
 * Takes one Plakar backup of a deployment as a group of component snapshots: Neo4j, Postgres
 * unless the task manager is skipped, and a metadata record. createPlakarBackup builds a PlakarRun
 * and calls run, which runs the steps and afterwards always closes the repository, restarts the
 * services it stopped and releases the deployment claim, all under one signal shield. The steps
 * check the request, claim the deployment, detect the Neo4j edition, wait for running tasks unless
 * forced, stop the application's services for Community, then open the repository and commit one
 * tagged snapshot per component in order. When a component fails, the rest are skipped and the
 * components already committed are logged as an incomplete group.
 */
#include "backup/plakar_backup.h"

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <utility>

#include "backup/app_services.h"
#include "backup/cleanup_guard.h"
#include "backup/deployment_claim.h"
#include "backup/neo4j_backup.h"
#include "backup/neo4j_edition.h"
#include "backup/plakar_context.h"
#include "backup/plakar_importer.h"
#include "backup/plakar_store_config.h"
#include "backup/plakar_streams.h"
#include "backup/task_quiescing.h"
#include "core/log.h"
#include "core/time_text.h"

namespace korvalen {
namespace {

// These names form the snapshot names, the component tags and the metadata's component list.
constexpr const char* kNeo4jComponent = "neo4j";
constexpr const char* kPostgresComponent = "postgres";
constexpr const char* kMetadataComponent = "metadata";
constexpr const char* kCompleteStatus = "complete";

// The separator goes only between items: {"a","b"} with ", " gives "a, b", and an empty list gives
// "".
std::string joined(const std::vector<std::string>& items,
                   std::string_view separator) {
  std::string text;
  for (const std::string& item : items) {
    if (!text.empty()) text += separator;
    text += item;
  }
  return text;
}

// One committed snapshot of the group.
struct ComponentBackup {
  std::string component;
  // The id from the builder's header, read only after a successful commit.
  snapshot::Digest mac;
};

// What the steps of one snapshot backup share, and what they owe on the
// way out: the repository is closed first, then the stopped services are
// started again, and last the deployment is given up for other backups.
class PlakarRun {
 public:
  // The claim names the current backup owner but claims nothing until steps runs.
  PlakarRun(KorvalenOps& ops, const Context& ctx, const BackupRequest& request,
            const BackupTimings& timings, const SnapshotEngine& engine)
      : ops_(ops),
        ctx_(ctx),
        request_(request),
        timings_(timings),
        engine_(engine),
        cleanup_(ctx, timings),
        claim_(BackupOwner::current()) {}

  // The result of steps is returned unchanged; a failure to restart services is only logged. The
  // clean-up runs even when steps stopped before opening a repository or claiming, with
  // repository_ still empty.
  Error run() {
    Error result = steps();
    // The shield lives until run returns, so it covers all three clean-up steps.
    std::unique_ptr<SignalScope> shield = cleanup_.shield();
    closeRepo(repository_);
    if (!stopped_.empty()) {
      if (Error err = startAppContainers(ops_, cleanup_, stopped_)) {
        log::error("Failed to restart services after backup: " + err.message());
      }
    }
    claim_.release(ops_, cleanup_);
    return result;
  }

 private:
  Error steps() {
    // A redaction without force fails before the environment is touched or anything is claimed.
    if (request_.redact && !request_.force) return redactNeedsForce();
    if (Error err = ops_.detectEnvironment(ctx_)) return err;
    // Two backups of one deployment, whichever their back end, would
    // interleave their stops and freezes of Neo4j.
    if (Error err = claim_.claim(ops_, ctx_)) return err;
    edition_ = detectNeo4jEditionInfo(ops_, ctx_, "backup");
    if (edition_.isCommunity()) {
      log::warn(
          "Neo4j Community Edition detected; Korvalen services will be "
          "stopped and restarted before the backup begins.");
      log::warn(
          "Waiting 10 seconds to allow the user to abort... CTRL+C to "
          "cancel.");
      // A true waitFor means the context ended, and its error is returned. A full pause lets the
      // backup go on.
      if (ctx_.waitFor(timings_.communityPause)) return ctx_.err();
    }
    if (request_.redact) {
      if (Error err = redactDatabase(ops_, ctx_)) return err;
    }
    // The version is read while the services still run; it goes into the metadata and the tags.
    const std::string korvalenVersion = ops_.getKorvalenVersion(ctx_);
    if (!request_.force) {
      log::info("Checking for running tasks before backup...");
      if (Error err = waitForRunningTasks(ops_, ctx_, timings_)) return err;
    }
    // Checked again so that a cancellation during redaction or the task wait stops the backup
    // before any service goes down.
    if (Error err = ctx_.err()) return err;
    if (edition_.isCommunity()) {
      if (Error err = stopServices()) return err;
    }
    return snapshotGroup(korvalenVersion);
  }

  static Error redactNeedsForce() {
    return makeError(
        "--redact is a destructive operation that replaces all attribute "
        "values in the database with random UUIDs; use --force to confirm");
  }

  // The stopped services are recorded first. On an error, those and the one that failed are
  // started again, and stopped_ is emptied so that run does not start them a second time.
  Error stopServices() {
    StoppedServices stop = stopAppContainers(ops_, ctx_);
    stopped_ = std::move(stop.services);
    if (!stop.error) return Error();
    std::vector<std::string> partial = std::exchange(stopped_, {});
    if (!stop.failed.empty()) partial.push_back(stop.failed);
    if (Error err = startAppContainers(ops_, cleanup_, partial)) {
      log::warn("Failed to restart services after stop error: " +
                err.message());
    }
    return wrapError(stop.error,
                     "failed to stop services for Neo4j Community backup");
  }

  Error snapshotGroup(const std::string& korvalenVersion) {
    const PlakarConfig& plakar = ops_.config().plakar;
    // One stamp names the whole group: each snapshot is "<id>_<component>" and the metadata is
    // "korvalen_backup_<id>".
    backupID_ = localStamp(std::chrono::system_clock::now());
    log::info("Creating Plakar streaming backup",
              {{"repo", displayLocation(plakar.repoPath)},
               {"neo4j_edition", edition_.name},
               {"backup_id", backupID_}});
    Expected<snapshot::EngineContext> engineContext =
        initPlakarContext(plakar, ops_.environment());
    if (!engineContext) {
      return wrapError(engineContext.error(),
                       "failed to initialize plakar context");
    }
    hostname_ = engineContext->hostname;
    Expected<std::unique_ptr<snapshot::Repository>> repository =
        openOrCreateRepo(ctx_, *engineContext, plakar, ops_.environment(),
                         engine_);
    if (!repository) return repository.error();
    repository_ = std::move(*repository);

    // With skipTaskManager false the order is neo4j, postgres, metadata; with it true, neo4j,
    // metadata. Metadata comes last, so its snapshot is made only after the data snapshots were
    // committed.
    components_ = {kNeo4jComponent};
    if (!request_.skipTaskManager) components_.push_back(kPostgresComponent);
    components_.push_back(kMetadataComponent);
    metadata_ = createBackupMetadata("korvalen_backup_" + backupID_,
                                     !request_.skipTaskManager, korvalenVersion,
                                     edition_.name);
    metadata_.redacted = request_.redact;
    metadata_.components = components_;

    for (const std::string& component : components_) {
      if (Error err = snapshotComponent(component)) return err;
    }
    log::info("Plakar streaming backup completed successfully",
              {{"backup_id", backupID_},
               {"components", created_.size()},
               {"repo", displayLocation(plakar.repoPath)}});
    // The result of the wait is dropped: a cancellation during this sleep still ends in success.
    if (request_.sleepAfter > Duration::zero()) {
      log::info(fmt::format("Sleeping for {} to allow backup file transfer...",
                            formatDuration(request_.sleepAfter)));
      (void)ctx_.waitFor(request_.sleepAfter);
    }
    return Error();
  }

  // The importer of one component, or why its content cannot be prepared.
  // The databases' streams open only when the engine reads them.
  Expected<std::unique_ptr<snapshot::Importer>> importerFor(
      const std::string& component) {
    const auto now = std::chrono::system_clock::now();
    const StreamRun streams{ops_, ctx_, cleanup_, timings_};
    if (component == kNeo4jComponent) {
      Expected<DataFunction> data =
          neo4jStreamFactory(streams, edition_.name, request_.neo4jMetadata);
      if (!data) {
        return wrapError(data.error(), "failed to prepare neo4j stream");
      }
      // Community data is stored as a dump file, any other edition as a tar archive.
      const std::string path =
          edition_.isCommunity() ? "/neo4j.dump" : "/neo4j-backup.tar";
      return std::unique_ptr<snapshot::Importer>(
          std::make_unique<StreamingImporter>(hostname_, path,
                                              streamedFileInfo(path, 0, now),
                                              std::move(*data)));
    }
    if (component == kPostgresComponent) {
      const std::string path = "/prefect.dump";
      return std::unique_ptr<snapshot::Importer>(
          std::make_unique<StreamingImporter>(hostname_, path,
                                              streamedFileInfo(path, 0, now),
                                              postgresStream(streams)));
    }
    // Any name other than neo4j and postgres falls through to this metadata importer, which
    // encodes metadata_ as it stands at this call.
    Expected<std::string> encoded = encodeBackupMetadata(metadata_);
    if (!encoded) {
      return wrapError(encoded.error(), "failed to marshal metadata");
    }
    return std::unique_ptr<snapshot::Importer>(
        newMemoryImporter(hostname_, std::string("/") + kBackupMetadataFile,
                          std::move(*encoded)));
  }

  // Reports the incomplete group, then the failure.
  Error failed(Error err) {
    // Only components committed before the failure are named; logIncompleteBackup logs nothing
    // when there are none.
    std::vector<std::string> names;
    for (const ComponentBackup& backup : created_) {
      names.push_back(backup.component);
    }
    logIncompleteBackup(names, components_.size(), backupID_);
    return err;
  }

  Error snapshotComponent(const std::string& component) {
    log::info("Creating snapshot for component: " + component);
    Expected<std::unique_ptr<snapshot::Importer>> importer =
        importerFor(component);
    if (!importer) return failed(importer.error());

    // Each snapshot is tagged with the "complete" status from its creation on.
    Expected<std::unique_ptr<snapshot::SnapshotBuilder>> builder =
        repository_->newSnapshot(snapshot::SnapshotOptions{
            .name = backupID_ + "_" + component,
            .tags = buildSnapshotTags(metadata_, component, backupID_,
                                      kCompleteStatus)});
    if (!builder) {
      return failed(wrapf(builder.error(), "failed to create snapshot for {}",
                          component));
    }
    // The backup reads the importer's data; created_ grows only after the commit succeeds, so a
    // snapshot that failed to commit is never listed.
    if (Error err = (*builder)->backup(ctx_, **importer)) {
      return failed(wrapf(err, "streaming backup failed for {}", component));
    }
    if (Error err = (*builder)->commit(ctx_)) {
      return failed(wrapf(err, "failed to commit snapshot for {}", component));
    }
    const snapshot::Digest id = (*builder)->header().id;
    created_.push_back(ComponentBackup{component, id});
    // Only the first 16 hex characters of the id are logged.
    log::info("Component snapshot created",
              {{"component", component},
               {"snapshot_id", snapshot::hexDigest(id).substr(0, 16)}});
    return Error();
  }

  KorvalenOps& ops_;
  const Context& ctx_;
  const BackupRequest& request_;
  const BackupTimings& timings_;
  const SnapshotEngine& engine_;
  CleanupGuard cleanup_;
  DeploymentClaim claim_;
  Neo4jEditionInfo edition_;
  std::vector<std::string> stopped_;
  std::string backupID_;
  std::string hostname_;
  std::unique_ptr<snapshot::Repository> repository_;
  std::vector<std::string> components_;
  BackupMetadata metadata_;
  std::vector<ComponentBackup> created_;
};

}  // namespace

// Seven tags always, in a fixed order, plus "korvalen.redacted=true" when redacted. Example:
// components {neo4j, metadata} give "korvalen.components=neo4j,metadata".
std::vector<std::string> buildSnapshotTags(const BackupMetadata& metadata,
                                           const std::string& component,
                                           const std::string& backupID,
                                           const std::string& status) {
  std::vector<std::string> tags{
      "korvalen.backup-id=" + backupID,
      "korvalen.component=" + component,
      "korvalen.backup-status=" + status,
      "korvalen.version=" + metadata.korvalenVersion,
      "korvalen.backup-tool-version=" + metadata.toolVersion,
      "korvalen.neo4j-edition=" + metadata.neo4jEdition,
      "korvalen.components=" + joined(metadata.components, ","),
  };
  if (metadata.redacted) tags.push_back("korvalen.redacted=true");
  return tags;
}

void logIncompleteBackup(const std::vector<std::string>& created,
                         std::size_t total, const std::string& backupID) {
  // A group that has no committed component logs nothing here.
  if (created.empty()) return;
  log::warn(fmt::format(
      "Backup group {} is incomplete ({}/{} components created: {})", backupID,
      created.size(), total, joined(created, ", ")));
}

Error createPlakarBackup(KorvalenOps& ops, const Context& ctx,
                         const BackupRequest& request,
                         const BackupTimings& timings,
                         const SnapshotEngine& engine) {
  // The run is a temporary that holds references to every argument, so they must outlive this
  // call.
  return PlakarRun(ops, ctx, request, timings, engine).run();
}

}  // namespace korvalen
