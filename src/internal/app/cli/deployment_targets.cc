#include "cli/deployment_targets.h"

#include "core/log.h"
#include "env/docker/docker_projects.h"
#include "env/kubernetes/kubernetes_backend.h"

namespace korvalen {
namespace {

std::vector<std::string> orEmpty(Expected<std::vector<std::string>> listed,
                                 const char* what) {
  if (listed) return std::move(*listed);
  log::debug(std::string("Listing ") + what +
             " failed: " + listed.error().message());
  return {};
}

}  // namespace

DeploymentTargets listDeploymentTargets(const CommandRunner& runner) {
  return DeploymentTargets{
      orEmpty(listDockerProjects(runner), "Docker Compose projects"),
      orEmpty(listKubernetesNamespaces(runner), "Kubernetes namespaces")};
}

}  // namespace korvalen
