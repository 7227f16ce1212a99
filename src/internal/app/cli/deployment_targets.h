// The Korvalen deployments this machine can reach, for `environment list`.
#pragma once

#include <string>
#include <vector>

#include "exec/command_runner.h"

namespace korvalen {

// Each list sorted and without repeats.
struct DeploymentTargets {
  std::vector<std::string> dockerProjects;
  std::vector<std::string> kubernetesNamespaces;
};

// Both listings through `runner`. A listing that fails (its tool missing,
// its engine or cluster unreachable) counts as empty: listing never fails.
DeploymentTargets listDeploymentTargets(const CommandRunner& runner);

}  // namespace korvalen
