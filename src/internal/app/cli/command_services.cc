/*
 * Builds the services every command runs on: the standard deployment backends, a CommandExecutor
 * whose output cap comes from the environment, and a facade that reads its configuration at
 * creation. processServices reads the cap once and hands the single executor to all commands
 * through a shared pointer.
 */
#include "cli/command_services.h"

#include <fmt/format.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include "config/value_parsing.h"
#include "core/log.h"
#include "core/quoted_text.h"
#include "env/docker/docker_backend.h"
#include "env/kubernetes/kubernetes_backend.h"
#include "exec/command_executor.h"

namespace korvalen::cli {

// Each call builds a fresh configuration from the environment and the current working directory;
// the runner and backends are shared with the caller's services.
std::unique_ptr<KorvalenOps> CommandServices::newKorvalenOps() const {
  return std::make_unique<KorvalenOps>(
      makeConfiguration(environment, currentWorkingDirectory()), environment,
      runner, backends);
}

BackendRegistry standardBackends() {
  return {dockerBackendRegistration(), kubernetesBackendRegistration()};
}

std::size_t commandOutputLimit(const EnvironmentLookup& environment) {
  constexpr const char* kVariable = "KORVALEN_MAX_COMMAND_OUTPUT";
  const std::string text = environment(kVariable);
  // An unset or empty variable keeps the default without a warning.
  if (text.empty()) return kDefaultOutputLimit;
  const std::optional<std::int64_t> bytes = parseInteger(text);
  // The value must be positive and must fit size_t, so it cannot wrap on a platform whose size_t
  // is narrower than 64 bits. Both "0" and "64MiB" fail this check and fall back, with a warning.
  if (bytes && *bytes > 0 &&
      static_cast<std::uint64_t>(*bytes) <=
          std::numeric_limits<std::size_t>::max()) {
    return static_cast<std::size_t>(*bytes);
  }
  log::warn(
      fmt::format("Ignoring {}={}: not a positive byte count; keeping "
                  "at most {} bytes of a command's output",
                  kVariable, quoteText(text), kDefaultOutputLimit));
  return kDefaultOutputLimit;
}

CommandServices processServices(EnvironmentLookup environment) {
  const std::size_t outputLimit = commandOutputLimit(environment);
  return {std::move(environment),
          std::make_shared<const CommandExecutor>(outputLimit),
          standardBackends()};
}

}  // namespace korvalen::cli
