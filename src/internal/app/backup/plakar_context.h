// The snapshot engine's context for one run: who writes (host, working
// directory, client name), how many workers it may use, and where its
// local caches live.
#pragma once

#include <string>

#include "config/configuration.h"
#include "config/environment_lookup.h"
#include "core/error.h"
#include "snapshot/snapshot_repository.h"

namespace korvalen {

inline constexpr const char* kPlakarClientId = "korvalen-backup";
inline constexpr int kPlakarMaxConcurrency = 4;

// <home>/.cache/korvalen-backup/plakar; without a home directory (HOME
// empty) the temporary directory (TMPDIR, else /tmp) takes its place.
std::string defaultCacheDir(const EnvironmentLookup& environment);

// The context, with its cache directory (`config.cacheDir`, else the
// default) created with its parents. Fails with "failed to create cache
// directory <dir>: ..." and no context.
//
// The context holds nothing to release: each repository opens and closes
// its own cache.
Expected<snapshot::EngineContext> initPlakarContext(
    const PlakarConfig& config, const EnvironmentLookup& environment);

}  // namespace korvalen
