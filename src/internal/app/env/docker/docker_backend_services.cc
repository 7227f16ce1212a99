// Starting, stopping and probing the project's services.
#include "env/docker/docker_backend.h"

namespace korvalen {

Error DockerBackend::start(const ServiceList& services) {
  if (services.empty()) return Error();
  Arguments args{"start"};
  args.insert(args.end(), services.begin(), services.end());
  return runner_.runCommand("docker", compose(args)).error;
}

Error DockerBackend::stop(const ServiceList& services) {
  if (services.empty()) return Error();
  Arguments args{"stop"};
  args.insert(args.end(), services.begin(), services.end());
  return runner_.runCommand("docker", compose(args)).error;
}

// The status column of a running container reads "Up 3 minutes".
Expected<bool> DockerBackend::isRunning(const std::string& service) {
  CommandOutput ps = runner_.runCommand("docker", compose({"ps", service}));
  if (ps.error) return ps.error;
  return ps.output.find("Up") != std::string::npos;
}

}  // namespace korvalen
