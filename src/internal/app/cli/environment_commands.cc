#include "cli/environment_commands.h"

#include "core/control_escape.h"
#include "core/log.h"
#include "core/signals.h"

namespace korvalen::cli {
namespace {

// The names are what docker and kubectl printed, so their control
// characters are escaped before they reach the terminal.
void printNames(const std::vector<std::string>& names, std::ostream& out) {
  for (const std::string& name : names) {
    out << "  " << escapeControlCharacters(name) << "\n";
  }
  out.flush();
}

}  // namespace

void reportDeploymentTargets(const DeploymentTargets& targets,
                             std::ostream& out) {
  if (targets.dockerProjects.empty() && targets.kubernetesNamespaces.empty()) {
    log::info("No Korvalen deployments detected");
    return;
  }
  if (!targets.dockerProjects.empty()) {
    log::info("Docker Compose projects:");
    printNames(targets.dockerProjects, out);
  }
  if (!targets.kubernetesNamespaces.empty()) {
    log::info("Kubernetes namespaces:");
    printNames(targets.kubernetesNamespaces, out);
  }
}

void attachEnvironmentCommands(CommandTree& tree, KorvalenOps& ops,
                               std::shared_ptr<const CommandRunner> runner,
                               std::ostream& out) {
  CLI::App& environment = tree.addCommand(
      tree.root(), "environment", "Environment detection and management",
      "Detect and list Korvalen deployment environments across Docker and "
      "Kubernetes.");
  CLI::App& detect = tree.addCommand(
      environment, "detect", "Detect the active deployment environment");
  // Like every command without a context of its own, under the one that
  // the stop signals cancel.
  tree.setAction(
      detect, [&ops] { return ops.detectEnvironment(interruptionContext()); });
  CLI::App& list = tree.addCommand(
      environment, "list", "List available Korvalen deployment targets");
  tree.setAction(list, [runner, &out]() -> Error {
    reportDeploymentTargets(listDeploymentTargets(*runner), out);
    return Error();
  });
}

}  // namespace korvalen::cli
