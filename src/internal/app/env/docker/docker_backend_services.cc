// Starting, stopping and probing the project's services.
#include "core/shell_words.h"
#include "env/docker/docker_backend.h"

namespace korvalen {

// An empty list returns success without running docker.
Error DockerBackend::start(const Context& ctx, Duration limit,
                           const ServiceList& services) {
  if (services.empty()) return Error();
  Arguments args{"start"};
  args.insert(args.end(), services.begin(), services.end());
  return runner_.runCommandContext(ctx, limit, "docker", compose(args)).error;
}

// Builds the words of the exec command a person can type, quoted by shellCommandLine. Unlike exec,
// no "-T" is added.
std::string DockerBackend::manualExecCommand(const std::string& service,
                                             const Command& command) const {
  Arguments words{"docker"};
  Arguments exec = compose({"exec", service});
  words.insert(words.end(), exec.begin(), exec.end());
  words.insert(words.end(), command.begin(), command.end());
  return shellCommandLine(words);
}

std::string DockerBackend::manualStartCommand(
    const ServiceList& services) const {
  Arguments words{"docker"};
  Arguments start = compose({"start"});
  words.insert(words.end(), start.begin(), start.end());
  words.insert(words.end(), services.begin(), services.end());
  return shellCommandLine(words);
}

// As with start, an empty list runs nothing. Stopping has no time limit.
Error DockerBackend::stop(const Context& ctx, const ServiceList& services) {
  if (services.empty()) return Error();
  Arguments args{"stop"};
  args.insert(args.end(), services.begin(), services.end());
  return runner_.runCommandContext(ctx, kNoLimit, "docker", compose(args))
      .error;
}

// The status column of a running container reads "Up 3 minutes".
Expected<bool> DockerBackend::isRunning(const Context& ctx,
                                        const std::string& service) {
  // A failure returns the runner's error as it is. Otherwise any "Up" in the whole ps output
  // counts as running.
  CommandOutput ps = runner_.runCommandContext(ctx, kNoLimit, "docker",
                                               compose({"ps", service}));
  if (ps.error) return ps.error;
  return ps.output.find("Up") != std::string::npos;
}

}  // namespace korvalen
