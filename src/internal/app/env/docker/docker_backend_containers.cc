// What the project's containers are: replicas, edition, logs and usage.
#include "env/docker/docker_backend.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "core/read_to_end.h"
#include "core/time_text.h"
#include "env/korvalen_edition.h"
#include "exec/error_output.h"
#include "exec/exit_error.h"

namespace korvalen {
namespace {

using namespace std::chrono_literals;

constexpr Duration kPSLimit = 60s;
constexpr Duration kLogsLimit = 300s;
constexpr Duration kStatsLimit = 60s;
constexpr const char* kServerService = "korvalen-server";

// The listing is read into memory, so no more than the runner's output
// limit of it: a longer one is no listing this tool can trust.
Expected<std::string> readPipeOutput(CommandPipe& pipe, std::size_t limit) {
  Expected<std::string> text = readToEndLimited(*pipe.reader, limit);
  // Closing unblocks the command; the wait tells what went wrong.
  if (!text) consumeError(pipe.reader->close());
  if (Error err = pipe.wait())
    return wrapError(err, "docker compose ps failed");
  if (!text) {
    return wrapError(text.error(), "failed to read docker compose ps output");
  }
  return text;
}

// Compose answers a service that has no container in the project with
// status 1 and "no such service: <name>"; for the caller that is a service
// with no replica, not a failure.
bool isNoSuchService(const Error& err, const std::string& service) {
  const auto* exit = findError<ExitError>(err);
  if (exit == nullptr || exit->exitCode() != 1) return false;
  const std::string suffix = ": no such service: " + service;
  const std::string& text = err.message();
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::vector<std::string> sortedNames(
    const std::vector<ComposePSContainer>& rows) {
  std::vector<std::string> names;
  for (const ComposePSContainer& row : rows) {
    if (!row.name.empty()) names.push_back(row.name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// Bounded by its own limit under ctx: a bundle run hands its context over,
// so that an interrupt ends the listing too.
Expected<std::vector<ComposePSContainer>> DockerBackend::composePSContainers(
    const Context& ctx, bool all, const ServiceList& services) {
  Arguments args{"ps", "--format", "json"};
  if (all) args.push_back("-a");
  args.insert(args.end(), services.begin(), services.end());
  CommandPipe pipe =
      runner_.runCommandPipeContext(ctx, kPSLimit, "docker", compose(args));
  if (pipe.error) {
    return wrapError(pipe.error, "failed to run docker compose ps");
  }
  Expected<std::string> text = readPipeOutput(pipe, runner_.outputLimit());
  if (!text) return text.error();
  return parseComposePSContainers(*text);
}

Expected<std::vector<Replica>> DockerBackend::serviceReplicas(
    const Context& ctx, const std::string& service) {
  Expected<std::vector<ComposePSContainer>> rows =
      composePSContainers(ctx, true, {service});
  if (!rows && isNoSuchService(rows.error(), service)) {
    return std::vector<Replica>();
  }
  if (!rows) {
    return wrapf(rows.error(), "failed to list {} containers", service);
  }
  return replicasFromComposePS(service, *rows);
}

Expected<std::string> DockerBackend::korvalenEdition(const Context& ctx) {
  Expected<std::vector<ComposePSContainer>> rows =
      composePSContainers(ctx, true, {kServerService});
  if (!rows) {
    return wrapError(rows.error(), "failed to inspect korvalen-server image");
  }
  return editionFromContainers(kServerService, *rows);
}

// The window's start goes as an RFC 3339 time in UTC, which docker reads
// the same whatever the local zone of this machine.
CommandPipe DockerBackend::replicaLogs(const Context& ctx,
                                       const Replica& replica,
                                       std::int64_t tail, bool previous,
                                       const LogsSince& since) {
  if (previous) {
    return CommandPipe{
        {},
        {},
        {},
        makeError("previous container logs are not available on docker")};
  }
  Arguments args{"logs", "--tail", std::to_string(tail)};
  if (since) args.insert(args.end(), {"--since", rfc3339UtcSeconds(*since)});
  args.push_back(replica.container);
  return runner_.runCommandCombinedPipeContext(ctx, kLogsLimit, "docker", args);
}

Expected<std::string> DockerBackend::metrics(const Context& ctx) {
  Expected<std::vector<ComposePSContainer>> rows =
      composePSContainers(ctx, false, {});
  if (!rows) {
    return wrapError(rows.error(), "failed to enumerate project containers");
  }
  const std::vector<std::string> names = sortedNames(*rows);
  if (names.empty()) {
    return errorf("no running containers found for project {}", project_);
  }
  Arguments args{"stats", "--no-stream"};
  args.insert(args.end(), names.begin(), names.end());
  CommandOutput stats =
      runner_.runCommandContext(ctx, kStatsLimit, "docker", args);
  if (!stats.error && stats.truncation) {
    return errorf("docker stats failed: output exceeds {} bytes",
                  stats.truncation.limit);
  }
  if (!stats.error) return stats.output;
  if (stats.output.empty()) {
    return wrapError(stats.error, "docker stats failed");
  }
  return wrapWithText(stats.error, fmt::format("docker stats failed: {}: {}",
                                               stats.error.message(),
                                               errorOutputTail(stats.output)));
}

}  // namespace korvalen
