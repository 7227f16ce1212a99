// The facade's backends, their selection and the delegating operations.
#include "env/korvalen_ops.h"

#include <utility>

#include "collect/collect_plan.h"
#include "collect/collect_runner.h"
#include "collect/deployment_description.h"
#include "core/log.h"
#include "env/backend_selection.h"
#include "env/kubernetes_placeholder_backend.h"
#include "exec/command_executor.h"

namespace korvalen {
namespace {

bool containsNamed(const std::vector<EnvironmentBackend*>& backends,
                   const std::string& name) {
  for (const EnvironmentBackend* backend : backends) {
    if (backend->name() == name) return true;
  }
  return false;
}

void appendUnlessNamed(std::vector<EnvironmentBackend*>& backends,
                       EnvironmentBackend& backend) {
  if (!containsNamed(backends, backend.name())) backends.push_back(&backend);
}

}  // namespace

KorvalenOps::KorvalenOps(Configuration config, EnvironmentLookup environment,
                         std::unique_ptr<const CommandRunner> runner)
    : config_(std::move(config)),
      environment_(std::move(environment)),
      executor_(runner ? std::move(runner)
                       : std::make_unique<const CommandExecutor>()) {}

KorvalenOps::~KorvalenOps() = default;

Error KorvalenOps::collectBundle(const CollectOptions& options) {
  Expected<EnvironmentBackend*> backend = ensureBackend();
  if (!backend) {
    return wrapError(
        backend.error(),
        "bundle collection requires a usable Korvalen environment");
  }
  RunHooks hooks{[](EnvironmentBackend& selected, BundleManifest& manifest) {
    // The edition may come from the Helm record, so that goes first.
    populateHelmRelease(selected, manifest);
    populateEdition(selected, manifest);
  }};
  return runCollectPlan(*this, **backend, collectPlan(options), options, hooks);
}

DockerBackend& KorvalenOps::dockerBackend() {
  if (!dockerBackend_) {
    dockerBackend_ = std::make_unique<DockerBackend>(config_, *executor_);
  }
  return *dockerBackend_;
}

EnvironmentBackend& KorvalenOps::kubernetesBackend() {
  if (!kubernetesBackend_) {
    kubernetesBackend_ =
        std::make_unique<KubernetesPlaceholderBackend>(config_, *executor_);
  }
  return *kubernetesBackend_;
}

std::vector<EnvironmentBackend*> KorvalenOps::backendOrder() {
  std::vector<EnvironmentBackend*> order;
  if (!config_.k8sNamespace.empty())
    appendUnlessNamed(order, kubernetesBackend());
  if (!config_.dockerComposeProject.empty()) {
    appendUnlessNamed(order, dockerBackend());
  }
  appendUnlessNamed(order, dockerBackend());
  appendUnlessNamed(order, kubernetesBackend());
  return order;
}

// Nothing is kept after a failure, so the next call probes afresh.
Expected<EnvironmentBackend*> KorvalenOps::ensureBackend() {
  if (backend_ != nullptr) return backend_;
  Expected<EnvironmentBackend*> selected = selectBackend(backendOrder());
  if (selected) backend_ = *selected;
  return selected;
}

Error KorvalenOps::detectEnvironment() {
  log::info("Detecting Korvalen deployment environment...");
  Expected<EnvironmentBackend*> backend = ensureBackend();
  if (!backend) return backend.error();
  if (std::string target = (*backend)->info(); !target.empty()) {
    log::info("Target: " + target);
  }
  if (Error err = fetchDatabaseCredentials()) {
    return wrapError(err, "could not fetch database credentials");
  }
  return Error();
}

CommandOutput KorvalenOps::exec(const std::string& service,
                                const Command& command,
                                const ExecOptions& options) {
  Expected<EnvironmentBackend*> backend = ensureBackend();
  if (!backend) return CommandOutput{"", backend.error()};
  return (*backend)->exec(service, command, options);
}

CommandOutput KorvalenOps::execStream(const std::string& service,
                                      const Command& command,
                                      const ExecOptions& options) {
  Expected<EnvironmentBackend*> backend = ensureBackend();
  if (!backend) return CommandOutput{"", backend.error()};
  return (*backend)->execStream(service, command, options);
}

CommandPipe KorvalenOps::execStreamPipe(const std::string& service,
                                        const Command& command,
                                        const ExecOptions& options) {
  Expected<EnvironmentBackend*> backend = ensureBackend();
  if (!backend) return CommandPipe{{}, {}, {}, backend.error()};
  return (*backend)->execStreamPipe(service, command, options);
}

Error KorvalenOps::copyTo(const std::string& service,
                          const std::string& localPath,
                          const std::string& containerPath) {
  Expected<EnvironmentBackend*> backend = ensureBackend();
  if (!backend) return backend.error();
  return (*backend)->copyTo(service, localPath, containerPath);
}

Error KorvalenOps::copyFrom(const std::string& service,
                            const std::string& containerPath,
                            const std::string& localPath) {
  Expected<EnvironmentBackend*> backend = ensureBackend();
  if (!backend) return backend.error();
  return (*backend)->copyFrom(service, containerPath, localPath);
}

Error KorvalenOps::startServices(const ServiceList& services) {
  Expected<EnvironmentBackend*> backend = ensureBackend();
  if (!backend) return backend.error();
  return (*backend)->start(services);
}

Error KorvalenOps::stopServices(const ServiceList& services) {
  Expected<EnvironmentBackend*> backend = ensureBackend();
  if (!backend) return backend.error();
  return (*backend)->stop(services);
}

Expected<bool> KorvalenOps::isServiceRunning(const std::string& service) {
  Expected<EnvironmentBackend*> backend = ensureBackend();
  if (!backend) return backend.error();
  return (*backend)->isRunning(service);
}

std::unique_ptr<KorvalenOps> newKorvalenOps(
    const EnvironmentLookup& environment) {
  return std::make_unique<KorvalenOps>(
      makeConfiguration(environment, currentWorkingDirectory()), environment);
}

}  // namespace korvalen
