// Copying files between this machine and the project's containers.
#include "env/docker/docker_backend.h"

#include <fmt/format.h>

namespace korvalen {
namespace {

std::string inContainer(const std::string& service, const std::string& path) {
  return fmt::format("{}:{}", service, path);
}

}  // namespace

Error DockerBackend::copyFrom(const std::string& service,
                              const std::string& containerPath,
                              const std::string& localPath) {
  return runner_
      .runCommand("docker", compose({"cp", inContainer(service, containerPath),
                                     localPath}))
      .error;
}

// "-a" keeps the local owner, so a script copied in stays readable by the
// user the service runs as.
Error DockerBackend::copyTo(const std::string& service,
                            const std::string& localPath,
                            const std::string& containerPath) {
  return runner_
      .runCommand("docker", compose({"cp", "-a", localPath,
                                     inContainer(service, containerPath)}))
      .error;
}

Error DockerBackend::copyFromContext(const Context& ctx, Duration limit,
                                     const std::string& service,
                                     const std::string& containerPath,
                                     const std::string& localPath) {
  return runner_
      .runCommandContext(
          ctx, limit, "docker",
          compose({"cp", inContainer(service, containerPath), localPath}))
      .error;
}

}  // namespace korvalen
