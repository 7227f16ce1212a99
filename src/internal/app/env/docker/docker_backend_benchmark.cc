// The benchmark container, run on the project's network.
#include "env/docker/docker_backend.h"

#include <fmt/format.h>

#include <chrono>

#include "core/log.h"
#include "env/command_error_line.h"
#include "env/docker/compose_network.h"
#include "env/text_lines.h"

namespace korvalen {
namespace {

using namespace std::chrono_literals;

constexpr Duration kNetworkLimit = 60s;
constexpr Duration kBenchmarkLimit = 600s;
constexpr Duration kCleanupLimit = 60s;

Error benchmarkFailure(const CommandOutput& run) {
  if (run.output.empty()) return wrapError(run.error, "docker run failed");
  return wrapWithText(
      run.error, fmt::format("docker run failed: {}: {}", run.error.message(),
                             commandErrorLine(run.output)));
}

}  // namespace

// A benchmark off the project's network would measure nothing of it; when
// the networks cannot be listed, the engine's default network still gives
// a result, so the failure only costs the pairing.
std::string DockerBackend::benchmarkNetwork(const Context& ctx) {
  CommandOutput listing =
      runner_.runCommandContext(ctx, kNetworkLimit, "docker",
                                {"network", "ls", "--filter",
                                 "label=com.docker.compose.project=" + project_,
                                 "--format", "{{.Name}}"});
  if (listing.error) {
    log::debug(fmt::format("Failed to enumerate networks of project {}: {}",
                           project_, listing.error));
    return "";
  }
  return pickComposeNetwork(project_, nonEmptyLines(listing.output));
}

// `--rm` removes the container when it ends; this also covers a run that
// was killed by its limit or by cancellation, which `--rm` never sees.
void DockerBackend::removeBenchmarkContainer(const std::string& name) {
  CommandOutput removal = runner_.runCommandContext(
      Context::background(), kCleanupLimit, "docker", {"rm", "-f", name});
  if (removal.error) {
    log::debug(fmt::format(
        "Failed to remove benchmark container {} (already removed?): {}", name,
        removal.error));
  }
}

Expected<std::string> DockerBackend::runBenchmark(const Context& ctx,
                                                  const std::string& image,
                                                  const std::string& name) {
  const std::string network = benchmarkNetwork(ctx);
  Arguments args{"run", "--pull", "always", "--rm", "--name", name};
  if (!network.empty()) {
    args.push_back("--network");
    args.push_back(network);
  }
  args.push_back(image);
  CommandOutput run =
      runner_.runCommandContext(ctx, kBenchmarkLimit, "docker", args);
  removeBenchmarkContainer(name);
  if (run.error) return benchmarkFailure(run);
  return run.output;
}

}  // namespace korvalen
