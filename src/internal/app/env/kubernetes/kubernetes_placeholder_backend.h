// TEMPORARY: the Kubernetes backend's place in backend selection until the
// real backend is built. It tells a missing kubectl apart from a present
// one, so that selection logs and reports the same way it will later, and
// otherwise refuses honestly. Delete this file with the real backend.
#pragma once

#include <string>
#include <vector>

#include "config/configuration.h"
#include "core/error.h"
#include "env/backend_registry.h"
#include "env/environment_backend.h"
#include "exec/command_runner.h"

namespace korvalen {

class KubernetesPlaceholderBackend final : public EnvironmentBackend {
 public:
  KubernetesPlaceholderBackend(const Configuration& config,
                               const CommandRunner& runner);

  Error copyFrom(const std::string&, const std::string&,
                 const std::string&) override;
  Error copyTo(const std::string&, const std::string&,
               const std::string&) override;
  // Wraps errCLINotAvailable() without kubectl; with it, an error saying
  // that this build cannot use Kubernetes.
  Error detect() override;
  CommandOutput exec(const std::string&, const Command&,
                     const ExecOptions& = {}) override;
  CommandOutput execStream(const std::string&, const Command&,
                           const ExecOptions& = {}) override;
  CommandPipe execStreamPipe(const std::string&, const Command&,
                             const ExecOptions& = {}) override;
  CommandWait execWritePipe(const std::string&, const Command&,
                            const ExecOptions&, Reader&) override;
  std::string info() const override { return ""; }
  Expected<bool> isRunning(const std::string&) override;
  std::string name() const override { return "kubernetes"; }
  Error start(const ServiceList&) override;
  Error stop(const ServiceList&) override;

 private:
  const Configuration& config_;
  const CommandRunner& runner_;
};

// The Kubernetes entry in the backend list: probed first when a namespace
// is configured, else last.
BackendRegistration kubernetesBackendRegistration();

// Kubernetes namespaces cannot be listed by this build: always an error.
Expected<std::vector<std::string>> listKubernetesNamespaces(
    const CommandRunner& runner);

}  // namespace korvalen
