#include "cli/command_services.h"

#include <utility>

#include "env/docker/docker_backend.h"
#include "env/kubernetes/kubernetes_backend.h"
#include "exec/command_executor.h"

namespace korvalen::cli {

std::unique_ptr<KorvalenOps> CommandServices::newKorvalenOps() const {
  return std::make_unique<KorvalenOps>(
      makeConfiguration(environment, currentWorkingDirectory()), environment,
      runner, backends);
}

BackendRegistry standardBackends() {
  return {dockerBackendRegistration(), kubernetesBackendRegistration()};
}

CommandServices processServices(EnvironmentLookup environment) {
  return {std::move(environment), std::make_shared<const CommandExecutor>(),
          standardBackends()};
}

}  // namespace korvalen::cli
