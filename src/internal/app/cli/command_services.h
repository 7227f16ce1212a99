// What the commands act on, made in one place: the tool's environment, the
// runner of every child process and the kinds of deployment. A test runs
// any command over a scripted runner by handing in its own services.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>

#include "backup/backup_timings.h"
#include "config/environment_lookup.h"
#include "env/backend_registry.h"
#include "env/korvalen_ops.h"
#include "exec/command_runner.h"
#include "updater/updater_settings.h"

namespace korvalen::cli {

struct CommandServices {
  // Read for configuration defaults, the flag overlay and credentials.
  EnvironmentLookup environment;
  // Runs every docker and kubectl command of the process. Stateless, so
  // the facade and `environment list` share it.
  std::shared_ptr<const CommandRunner> runner;
  // The kinds of deployment the facade may select, in registration order.
  BackendRegistry backends;
  // What `update` talks to and asks; unset, the process's own (the GitHub
  // API or KORVALEN_UPDATE_API_URL, /proc/self/exe, standard input and the
  // command's output).
  std::optional<updater::UpdaterSettings> updaterSettings = std::nullopt;
  // The waits of `backup create` and `create --include-backup`. The
  // released executable keeps the defaults; only tests shorten them.
  BackupTimings backupTimings = {};

  // A facade around the start-up configuration (defaults from `environment`
  // and the working directory) over these services.
  std::unique_ptr<KorvalenOps> newKorvalenOps() const;
};

// Docker Compose, then Kubernetes.
BackendRegistry standardBackends();

// The most one command's output stream may hold in memory: the byte count
// in KORVALEN_MAX_COMMAND_OUTPUT when that is a positive integer, else
// kDefaultOutputLimit (64 MiB). A value that is set but unusable is
// reported with a warning.
std::size_t commandOutputLimit(const EnvironmentLookup& environment);

// The real services: the given environment, a CommandExecutor with the
// output limit above and the standard backends.
CommandServices processServices(EnvironmentLookup environment);

}  // namespace korvalen::cli
