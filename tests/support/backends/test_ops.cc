#include "support/test_ops.h"

#include <utility>

#include "env/docker/docker_backend.h"
#include "env/kubernetes/kubernetes_backend.h"
#include "exec/command_executor.h"

namespace korvalen::testing {

std::unique_ptr<KorvalenOps> makeTestOps(
    Configuration config, EnvironmentLookup environment,
    std::shared_ptr<const CommandRunner> runner) {
  if (!runner) runner = std::make_shared<const CommandExecutor>();
  // The registrations the commands use (cli's standard backends), in
  // their order; this layer of test support sits below cli.
  BackendRegistry backends{dockerBackendRegistration(),
                           kubernetesBackendRegistration()};
  return std::make_unique<KorvalenOps>(std::move(config),
                                       std::move(environment),
                                       std::move(runner), std::move(backends));
}

}  // namespace korvalen::testing
