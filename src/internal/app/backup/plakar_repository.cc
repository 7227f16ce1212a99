/*
 * Opens the snapshot repository for a run through a SnapshotEngine whose open and create functions
 * can be swapped, by default the snapshot library's. openOrCreateRepo creates a repository only
 * when open reports that none exists; openExistingRepo turns that same case into an error. Errors
 * from either path pass through withoutLocationSecret with the configured location. closeRepo logs
 * a close failure and drops the pointer either way.
 */
#include "backup/plakar_repository.h"

#include "backup/plakar_store_config.h"
#include "core/log.h"

namespace korvalen {

SnapshotEngine defaultSnapshotEngine() {
  return SnapshotEngine{.open = snapshot::openRepository,
                        .create = snapshot::createRepository};
}

Expected<std::unique_ptr<snapshot::Repository>> openOrCreateRepo(
    const Context& ctx, const snapshot::EngineContext& engineContext,
    const PlakarConfig& config, const EnvironmentLookup& environment,
    const SnapshotEngine& engine) {
  // Only this display form of the location is logged.
  const std::string shown = displayLocation(config.repoPath);
  warnIfLocationHoldsSecret(config.repoPath);
  const snapshot::StoreConfig store = storeConfig(config.repoPath, environment);
  Expected<std::unique_ptr<snapshot::Repository>> opened =
      engine.open(ctx, engineContext, store);
  if (opened) {
    log::debug("Opened existing Plakar repository: " + shown);
    return opened;
  }
  // Any open error other than "no repository" is returned wrapped, without trying to create one.
  if (!isError(opened.error(), snapshot::noRepositoryError())) {
    return withoutLocationSecret(
        wrapError(opened.error(), "failed to open plakar repository"),
        config.repoPath);
  }
  log::info("Creating new Plakar repository: " + shown);
  Expected<std::unique_ptr<snapshot::Repository>> created =
      engine.create(ctx, engineContext, store);
  if (!created) {
    return withoutLocationSecret(
        wrapError(created.error(), "failed to create plakar repository"),
        config.repoPath);
  }
  log::info("Plakar repository created: " + shown);
  return created;
}

Expected<std::unique_ptr<snapshot::Repository>> openExistingRepo(
    const Context& ctx, const snapshot::EngineContext& engineContext,
    const PlakarConfig& config, const EnvironmentLookup& environment,
    const SnapshotEngine& engine) {
  warnIfLocationHoldsSecret(config.repoPath);
  const snapshot::StoreConfig store = storeConfig(config.repoPath, environment);
  Expected<std::unique_ptr<snapshot::Repository>> opened =
      engine.open(ctx, engineContext, store);
  if (opened) return opened;
  if (isError(opened.error(), snapshot::noRepositoryError())) {
    // The message names the store's "location" entry in display form rather than the configured
    // path.
    return errorf("no snapshot repository at {}",
                  displayLocation(store.at("location")));
  }
  return withoutLocationSecret(
      wrapError(opened.error(), "failed to open plakar repository"),
      config.repoPath);
}

void closeRepo(std::unique_ptr<snapshot::Repository>& repository) {
  if (!repository) return;
  // A close failure is only logged, so a caller cleaning up after another error still returns that
  // error.
  if (Error err = repository->close()) {
    log::warn("Failed to close Plakar repository: " + err.message());
  }
  // Reset also after a failed close, so a second call returns at once.
  repository.reset();
}

}  // namespace korvalen
