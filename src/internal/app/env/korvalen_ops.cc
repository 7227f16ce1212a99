#include "env/korvalen_ops.h"

#include <utility>

namespace korvalen {

KorvalenOps::KorvalenOps(Configuration config) : config_(std::move(config)) {}

Error KorvalenOps::collectBundle(const CollectOptions& /*options*/) {
  return makeError("bundle collection is not available in this build yet");
}

Error KorvalenOps::detectEnvironment() {
  return makeError("environment detection is not available in this build yet");
}

Expected<DeploymentTargets> KorvalenOps::listDeploymentTargets() {
  return makeError(
      "listing deployment targets is not available in this build yet");
}

std::unique_ptr<KorvalenOps> newKorvalenOps(
    const EnvironmentLookup& environment) {
  return std::make_unique<KorvalenOps>(
      makeConfiguration(environment, currentWorkingDirectory()));
}

}  // namespace korvalen
