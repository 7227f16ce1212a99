// Copying files between this machine and the project's containers.
#include "env/docker/docker_backend.h"

#include <fmt/format.h>

#include "exec/pipe_error.h"

namespace korvalen {
namespace {

std::string inContainer(const std::string& service, const std::string& path) {
  return fmt::format("{}:{}", service, path);
}

// A failed copy says why only in what docker printed ("Error response from
// daemon: ..."), so that text follows the exit status.
Error copyError(const CommandOutput& copied) {
  return withStderr(copied.error, copied.output);
}

}  // namespace

Error DockerBackend::copyFrom(const Context& ctx, Duration limit,
                              const std::string& service,
                              const std::string& containerPath,
                              const std::string& localPath) {
  return copyError(runner_.runCommandContext(
      ctx, limit, "docker",
      compose({"cp", inContainer(service, containerPath), localPath})));
}

// "-a" keeps the local owner, so a script copied in stays readable by the
// user the service runs as.
Error DockerBackend::copyTo(const Context& ctx, Duration limit,
                            const std::string& service,
                            const std::string& localPath,
                            const std::string& containerPath) {
  return copyError(runner_.runCommandContext(
      ctx, limit, "docker",
      compose({"cp", "-a", localPath, inContainer(service, containerPath)})));
}

}  // namespace korvalen
