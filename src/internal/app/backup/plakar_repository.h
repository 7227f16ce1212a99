// Opening the snapshot repository a run writes to or reads from, and
// closing it again.
#pragma once

#include <functional>
#include <memory>

#include "config/configuration.h"
#include "config/environment_lookup.h"
#include "core/context.h"
#include "core/error.h"
#include "snapshot/snapshot_repository.h"

namespace korvalen {

// The engine's two ways to a repository; tests put an engine of their own
// in place.
struct SnapshotEngine {
  using Opener = std::function<Expected<std::unique_ptr<snapshot::Repository>>(
      const Context&, const snapshot::EngineContext&,
      const snapshot::StoreConfig&)>;
  Opener open;
  Opener create;
};

// The engine of snapshot/snapshot_repository.h.
SnapshotEngine defaultSnapshotEngine();

// Opens the repository at `config.repoPath` (plakar_store_config.h). Only
// when the location holds no repository at all is a new, unencrypted one
// created ("Creating new Plakar repository: ...", then "Plakar repository
// created: ..."; failure: "failed to create plakar repository: ...").
// Any other failure to open, a refused credential or an unreachable
// server, is returned as "failed to open plakar repository: ..." and
// nothing is written: a location that holds backups is never overwritten.
// No message names the secret of an s3://key:secret@... location.
Expected<std::unique_ptr<snapshot::Repository>> openOrCreateRepo(
    const Context& ctx, const snapshot::EngineContext& engineContext,
    const PlakarConfig& config, const EnvironmentLookup& environment,
    const SnapshotEngine& engine);

// Opens an existing repository for reading; a location without one gives
// "no snapshot repository at <location>".
Expected<std::unique_ptr<snapshot::Repository>> openExistingRepo(
    const Context& ctx, const snapshot::EngineContext& engineContext,
    const PlakarConfig& config, const EnvironmentLookup& environment,
    const SnapshotEngine& engine);

// Closes and releases the repository, if any; a failure is only logged
// ("Failed to close Plakar repository: ...").
void closeRepo(std::unique_ptr<snapshot::Repository>& repository);

}  // namespace korvalen
