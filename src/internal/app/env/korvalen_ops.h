// KorvalenOps: the one facade through which commands reach a deployment.
//
// It owns the process's Configuration for the whole run. The operations
// below are the points where deployment access plugs in; until those parts
// are built each one fails with an error that says so, so that no command
// reports a result it did not produce.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/collect_options.h"
#include "cli/configuration.h"
#include "cli/environment_lookup.h"
#include "core/error.h"

namespace korvalen {

// The Korvalen deployments found on this machine, each list sorted.
struct DeploymentTargets {
  std::vector<std::string> dockerProjects;
  std::vector<std::string> kubernetesNamespaces;
};

class KorvalenOps {
 public:
  explicit KorvalenOps(Configuration config);
  KorvalenOps(const KorvalenOps&) = delete;
  KorvalenOps& operator=(const KorvalenOps&) = delete;

  Configuration& config() { return config_; }
  const Configuration& config() const { return config_; }

  // Collects a troubleshooting bundle into options.outputDir.
  Error collectBundle(const CollectOptions& options);

  // Selects the deployment backend and discovers its credentials.
  Error detectEnvironment();

  // The Docker Compose projects and Kubernetes namespaces that hold a
  // Korvalen deployment.
  Expected<DeploymentTargets> listDeploymentTargets();

 private:
  Configuration config_;
  // Deployment access joins here: the shared CommandExecutor, the lazily
  // created Docker and Kubernetes backends, the selected backend and the
  // cached internal address.
};

// The facade around a configuration with the start-up defaults read from
// `environment` and the working directory.
std::unique_ptr<KorvalenOps> newKorvalenOps(
    const EnvironmentLookup& environment);

}  // namespace korvalen
