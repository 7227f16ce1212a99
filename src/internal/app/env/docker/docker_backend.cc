// Construction and detection of the Docker Compose backend.
#include "env/docker/docker_backend.h"

#include <fmt/format.h>

#include <algorithm>

#include "env/docker/docker_projects.h"
#include "env/errors.h"

namespace korvalen {

// Both references are kept, not copied, so the configuration and runner must outlive the backend.
// project_ starts empty, so info() returns "" until detect() has chosen a project.
DockerBackend::DockerBackend(Configuration& config, const CommandRunner& runner)
    : config_(config), runner_(runner) {}

// Builds arguments under project_, as in "compose -p kv ps" for rest {"ps"}. Before a successful
// detect() the project name is empty.
Arguments DockerBackend::compose(const Arguments& rest) const {
  return composeArgs(project_, rest);
}

Expected<DockerExec> DockerBackend::execCall(const std::string& service,
                                             const Command& command,
                                             const ExecOptions& options,
                                             bool attachInput) const {
  // Every service-addressed exec goes through this with project_. Only execWritePipe passes
  // attachInput as true.
  return dockerExec(project_, service, command, options, attachInput);
}

// The order is: a quiet `docker --version` check, then the project listing, then one of two
// branches. Only an unconfigured run gets the CLI sentinel when docker is missing. With --project
// set, a missing docker is an ordinary wrapped error.
Error DockerBackend::detect() {
  const bool configured = !config_.dockerComposeProject.empty();
  if (Error err = runner_.runCommandQuiet("docker", {"--version"})) {
    if (configured) {
      return wrapError(err,
                       "docker CLI not available (required for --project)");
    }
    return cliNotAvailable("docker CLI not available", err);
  }
  Expected<std::vector<std::string>> listed = listDockerProjects(runner_);
  // Listing failures are returned unwrapped; listDockerProjects already names them.
  if (!listed) return listed.error();
  if (configured) return confirmConfiguredProject(*listed);
  return chooseDetectedProject(*listed);
}

// A configured project is accepted when listed, or else when `compose ps`
// runs for it: `compose ls` leaves out projects without running containers.
Error DockerBackend::confirmConfiguredProject(
    const std::vector<std::string>& listed) {
  const std::string& wanted = config_.dockerComposeProject;
  // The `ps` fallback runs without a context or time limit, and only for a name missing from the
  // listing.
  if (std::find(listed.begin(), listed.end(), wanted) == listed.end()) {
    CommandOutput ps =
        runner_.runCommand("docker", composeArgs(wanted, {"ps"}));
    if (ps.error) {
      return wrapf(ps.error, "docker compose project {} not found", wanted);
    }
  }
  // The configuration already holds this name, so nothing is written back here.
  project_ = wanted;
  return Error();
}

Error DockerBackend::chooseDetectedProject(
    const std::vector<std::string>& listed) {
  if (listed.empty()) return errEnvironmentNotFound();
  // The names are joined with ", " in listing order, for example "a, b".
  if (listed.size() > 1) {
    return errorf(
        "multiple docker compose projects found: {} (specify --project)",
        fmt::join(listed, ", "));
  }
  project_ = listed.front();
  // Written back so later readers of the configuration see the detected project.
  config_.dockerComposeProject = project_;
  return Error();
}

BackendRegistration dockerBackendRegistration() {
  return {"docker",
          [](const Configuration& config) {
            return config.dockerComposeProject.empty()
                       ? probe_rank::kDockerDetection
                       : probe_rank::kConfiguredProject;
          },
          [](Configuration& config, const CommandRunner& runner) {
            // Converting explicitly makes the lambda's deduced return type the base-class pointer
            // rather than unique_ptr<DockerBackend>.
            return std::unique_ptr<EnvironmentBackend>(
                std::make_unique<DockerBackend>(config, runner));
          }};
}

}  // namespace korvalen
