/*
 * Builds the snapshot engine's context for a run: host name, working directory, worker limit,
 * client id and a cache directory created on disk before the context is returned. The cache
 * directory is the configured one, else defaultCacheDir, which takes HOME and falls back to the
 * temporary directory.
 */
#include "backup/plakar_context.h"

#include <fmt/format.h>
#include <unistd.h>

#include <climits>
#include <optional>

#include "core/log.h"
#include "core/make_directories.h"
#include "core/path_join.h"

namespace korvalen {
namespace {

std::string hostNameOrUnknown() {
  // The buffer is zero-filled and gethostname gets one byte less than its size, so the name stays
  // NUL-terminated even when cut; a failed call or an empty name gives "unknown".
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof(name) - 1) != 0 || name[0] == '\0') {
    return "unknown";
  }
  return name;
}

}  // namespace

std::string defaultCacheDir(const EnvironmentLookup& environment) {
  std::string base = environment("HOME");
  // E.g. HOME "/home/ops" gives "/home/ops/.cache/korvalen-backup/plakar".
  if (base.empty()) base = temporaryDirectory(environment);
  return joinPath(joinPath(joinPath(base, ".cache"), kPlakarClientId),
                  "plakar");
}

Expected<snapshot::EngineContext> initPlakarContext(
    const PlakarConfig& config, const EnvironmentLookup& environment) {
  snapshot::EngineContext engine;
  engine.hostname = hostNameOrUnknown();
  // A working directory that cannot be read falls back to "/".
  engine.workingDirectory = currentWorkingDirectory().value_or("/");
  engine.maxConcurrency = kPlakarMaxConcurrency;
  engine.clientId = kPlakarClientId;
  engine.cacheDir =
      config.cacheDir.empty() ? defaultCacheDir(environment) : config.cacheDir;
  // A directory that cannot be created ends the call here, with no context returned.
  if (Error err = makeDirectories(engine.cacheDir, 0755)) {
    return wrapf(err, "failed to create cache directory {}", engine.cacheDir);
  }
  log::debug(
      fmt::format("Initialized Plakar context (cache: {})", engine.cacheDir));
  return engine;
}

}  // namespace korvalen
