/*
 * Stands in for the Kubernetes backend during backend selection. detect checks for the kubectl
 * client with `kubectl version --client`, and every other operation returns the same "not
 * available in this build" error, shaped to fit each method's return type.
 * kubernetesBackendRegistration pairs a probe rank, chosen by whether a namespace is configured,
 * with a factory that builds this class. config_ and runner_ are held by reference, so both must
 * outlive the backend.
 */
#include "env/kubernetes/kubernetes_placeholder_backend.h"

#include "env/errors.h"

namespace korvalen {
namespace {

// One message, shared by every operation this build cannot perform.
Error notBuilt() {
  return makeError("the Kubernetes backend is not available in this build yet");
}

}  // namespace

KubernetesPlaceholderBackend::KubernetesPlaceholderBackend(
    const Configuration& config, const CommandRunner& runner)
    : config_(config), runner_(runner) {}

Error KubernetesPlaceholderBackend::detect() {
  // With a namespace configured, the runner's own error is wrapped and names the flag that needs
  // kubectl. Without one, the errCLINotAvailable sentinel is wrapped instead, so callers can
  // recognise a missing CLI by that sentinel.
  if (Error err = runner_.runCommandQuiet("kubectl", {"version", "--client"})) {
    if (!config_.k8sNamespace.empty()) {
      return wrapError(
          err, "kubectl CLI not available (required for --k8s-namespace)");
    }
    return wrapError(errCLINotAvailable(), "kubectl CLI not available");
  }
  // Finding kubectl still ends in an error, so detection never succeeds.
  return notBuilt();
}

Error KubernetesPlaceholderBackend::copyFrom(const std::string&,
                                             const std::string&,
                                             const std::string&) {
  return notBuilt();
}

Error KubernetesPlaceholderBackend::copyTo(const std::string&,
                                           const std::string&,
                                           const std::string&) {
  return notBuilt();
}

CommandOutput KubernetesPlaceholderBackend::exec(const std::string&,
                                                 const Command&,
                                                 const ExecOptions&) {
  return CommandOutput{"", notBuilt()};
}

CommandOutput KubernetesPlaceholderBackend::execStream(const std::string&,
                                                       const Command&,
                                                       const ExecOptions&) {
  return CommandOutput{"", notBuilt()};
}

CommandPipe KubernetesPlaceholderBackend::execStreamPipe(const std::string&,
                                                         const Command&,
                                                         const ExecOptions&) {
  // The pipe's three other members are left empty; only the error is set.
  return CommandPipe{{}, {}, {}, notBuilt()};
}

CommandWait KubernetesPlaceholderBackend::execWritePipe(const std::string&,
                                                        const Command&,
                                                        const ExecOptions&,
                                                        Reader&) {
  return CommandWait{{}, notBuilt()};
}

Expected<bool> KubernetesPlaceholderBackend::isRunning(const std::string&) {
  return notBuilt();
}

Error KubernetesPlaceholderBackend::start(const ServiceList&) {
  return notBuilt();
}

Error KubernetesPlaceholderBackend::stop(const ServiceList&) {
  return notBuilt();
}

Expected<std::vector<std::string>> listKubernetesNamespaces(
    const CommandRunner&) {
  return notBuilt();
}

BackendRegistration kubernetesBackendRegistration() {
  return {"kubernetes",
          [](const Configuration& config) {
            // The rank depends only on whether k8sNamespace is set.
            return config.k8sNamespace.empty()
                       ? probe_rank::kKubernetesDetection
                       : probe_rank::kConfiguredNamespace;
          },
          [](Configuration& config, const CommandRunner& runner) {
            // The placeholder is built for any configuration; it fails only once one of its
            // methods is called.
            return std::unique_ptr<EnvironmentBackend>(
                std::make_unique<KubernetesPlaceholderBackend>(config, runner));
          }};
}

}  // namespace korvalen
