// The kinds of deployment the tool can reach, as one ordered list that the
// facade walks when it selects a backend.
//
// The facade knows backends only through their registrations: the Docker
// and Kubernetes backends each register themselves from their own library,
// and the command line hands the list to the facade.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/configuration.h"
#include "env/environment_backend.h"
#include "exec/command_runner.h"

namespace korvalen {

// Probe ranks, lowest probed first: a target the operator configured goes
// before automatic detection (a namespace before a project), and automatic
// detection tries Docker before Kubernetes.
namespace probe_rank {
inline constexpr int kConfiguredNamespace = 0;
inline constexpr int kConfiguredProject = 1;
inline constexpr int kDockerDetection = 2;
inline constexpr int kKubernetesDetection = 3;
}  // namespace probe_rank

struct BackendRegistration {
  // The backend's name() ("docker", "kubernetes").
  std::string name;
  // Where the backend is probed under this configuration (probe_rank).
  std::function<int(const Configuration& config)> probeRank;
  // Creates the backend around the facade's configuration and runner, which
  // outlive it.
  std::function<std::unique_ptr<EnvironmentBackend>(
      Configuration& config, const CommandRunner& runner)>
      create;
};

// One registration per name.
using BackendRegistry = std::vector<BackendRegistration>;

}  // namespace korvalen
