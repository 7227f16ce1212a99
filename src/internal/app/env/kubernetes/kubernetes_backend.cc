// Construction and detection of the Kubernetes backend, and the namespace
// listing that detection and `environment list` share.
#include "env/kubernetes/kubernetes_backend.h"

#include <fmt/format.h>

#include "core/ascii_case.h"
#include "env/errors.h"
#include "env/text_lines.h"

namespace korvalen {
namespace {

constexpr const char* kProductSelector = "app.kubernetes.io/name=korvalen";
// Prints one line per pod, so a namespace with three pods appears three times;
// listKubernetesNamespaces removes the repeats.
constexpr const char* kNamespaceQuery =
    R"(jsonpath={range .items[*]}{.metadata.namespace}{"\n"}{end})";

// RBAC refusals read "... is forbidden: User ... cannot list resource ...".
bool isPermissionRefusal(const std::string& output) {
  // Lowering the case lets "Forbidden" and "CANNOT LIST" match as well.
  const std::string lower = asciiLower(output);
  return lower.find("forbidden") != std::string::npos ||
         lower.find("cannot list") != std::string::npos;
}

}  // namespace

const Error& errNoPodsMatched() {
  // Built once, so every call returns the same object and callers can test for it by identity with
  // isError.
  static const Error err = sentinelError("no pods matched the service");
  return err;
}

KubernetesBackend::KubernetesBackend(Configuration& config,
                                     const CommandRunner& runner)
    : config_(config), runner_(runner) {}

// Every command gets the whole limit; the limit is not shared by the
// commands of one lookup.
KubernetesBackend::KubectlRun KubernetesBackend::boundedRunner(
    const Context& ctx, Duration limit) const {
  // The closure copies ctx and limit but only points at the backend, so it must not be called
  // after the backend is gone.
  return [this, ctx, limit](const KubectlArguments& args) {
    return runner_.runCommandContext(ctx, limit, "kubectl", args);
  };
}

Expected<KubectlExec> KubernetesBackend::execCall(Expected<std::string> pod,
                                                  const Command& command,
                                                  const ExecOptions& options,
                                                  bool attachInput) const {
  // A failed pod lookup becomes the result, so callers handle one Expected instead of two.
  if (!pod) return pod.error();
  return kubectlExec(namespace_, *pod, command, options, attachInput);
}

std::string KubernetesBackend::inPod(const std::string& pod,
                                     const std::string& path) const {
  // For example, namespace kv, pod database-0 and path /data give "kv/database-0:/data".
  return fmt::format("{}/{}:{}", namespace_, pod, path);
}

// A configured namespace is taken as it is once kubectl may list pods in
// it; one without any pod passes too, so that a deployment scaled to zero
// can still be started.
Error KubernetesBackend::detect() {
  const bool configured = !config_.k8sNamespace.empty();
  // Only without a configured namespace does the error carry the CLI-not-available sentinel; with
  // one, the cause is wrapped with the flag named instead.
  if (Error err = runner_.runCommandQuiet("kubectl", {"version", "--client"})) {
    if (configured) {
      return wrapError(
          err, "kubectl CLI not available (required for --k8s-namespace)");
    }
    return cliNotAvailable("kubectl CLI not available", err);
  }
  if (configured) {
    const std::string wanted = config_.k8sNamespace;
    // Only a failed command counts: output such as "No resources found" still verifies the
    // namespace.
    CommandOutput verified = runner_.runCommand(
        "kubectl", {"get", "pods", "-n", wanted, "-l", kProductSelector});
    if (verified.error) {
      return wrapf(verified.error, "failed to verify namespace {}", wanted);
    }
    // config_ is left as it is, since it already holds this namespace.
    namespace_ = wanted;
    return Error();
  }
  Expected<std::vector<std::string>> listed = listKubernetesNamespaces(runner_);
  if (!listed) return listed.error();
  // An empty listing, e.g. from a cluster with no labelled pods, is reported as no environment.
  if (listed->empty()) return errEnvironmentNotFound();
  // With more than one namespace none is guessed; for example, a listing "b\na\nb" names a, b and
  // asks for the variable to be set.
  if (listed->size() > 1) {
    return errorf(
        "multiple kubernetes namespaces found: {} (set "
        "KORVALEN_K8S_NAMESPACE)",
        fmt::join(*listed, ", "));
  }
  namespace_ = listed->front();
  // Written back so that later readers of the configuration see the detected namespace as
  // configured.
  config_.k8sNamespace = namespace_;
  return Error();
}

Expected<std::vector<std::string>> listKubernetesNamespaces(
    const CommandRunner& runner) {
  CommandOutput listing = runner.runCommand(
      "kubectl",
      {"get", "pods", "-A", "-l", kProductSelector, "-o", kNamespaceQuery});
  // For example, "zeta\nalpha\n\nzeta" gives alpha, zeta.
  if (!listing.error) return unique(nonEmptyLines(listing.output));
  if (isPermissionRefusal(listing.output)) {
    return wrapError(listing.error,
                     "insufficient permissions to list pods across "
                     "namespaces; try specifying --k8s-namespace explicitly");
  }
  // Any other failure, such as missing kubectl or an unreachable cluster, counts as no deployment
  // rather than as an error.
  return errEnvironmentNotFound();
}

BackendRegistration kubernetesBackendRegistration() {
  return {"kubernetes",
          [](const Configuration& config) {
            // The rank depends only on whether a namespace is configured, so it can be chosen
            // before any kubectl command runs.
            return config.k8sNamespace.empty()
                       ? probe_rank::kKubernetesDetection
                       : probe_rank::kConfiguredNamespace;
          },
          [](Configuration& config, const CommandRunner& runner) {
            return std::unique_ptr<EnvironmentBackend>(
                std::make_unique<KubernetesBackend>(config, runner));
          }};
}

}  // namespace korvalen
