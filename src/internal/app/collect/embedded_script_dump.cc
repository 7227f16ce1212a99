#include "collect/embedded_script_dump.h"

#include <fmt/format.h>

#include <string_view>

#include "collect/dump_exec.h"
#include "config/environment_lookup.h"
#include "core/log.h"
#include "embedded/embedded_scripts.h"
#include "env/environment_backend.h"
#include "env/korvalen_ops.h"
#include "env/temp_script.h"

namespace korvalen {
namespace {

// Lets an operator tell a leftover of a bundle run in $TMPDIR from the
// scripts of other operations.
constexpr std::string_view kCollectScriptPrefix = "korvalenops_collect_";

void warnCleanupFailed(const std::string& containerPath,
                       const std::string& where, const Error& err) {
  if (!err) return;
  log::warn(fmt::format("Failed to clean up script {} on {}: {}", containerPath,
                        where, err.message()));
}

// The container copy must not outlive the run; failing to remove it is
// worth a warning but does not change the dump's outcome. Where a copy into
// a service lands in every one of its containers (Compose), while the
// script ran in one, the removal goes to each replica; where it lands in
// the one container that exec reaches (a pod), only there. It runs under
// the run's context, bounded like a dump.
void removeContainerScript(const CollectContext& cc, const std::string& service,
                           const std::string& containerPath) {
  const Command removal = {"rm", "-f", containerPath};
  if (!cc.backend.copiesToEveryReplica()) {
    warnCleanupFailed(
        containerPath, service,
        execDumpTimeout(cc, kDumpCommandLimit, service, removal).error);
    return;
  }
  Expected<std::vector<Replica>> replicas = cc.serviceReplicas(service);
  if (!replicas || replicas->empty()) {
    if (!replicas) {
      log::warn(
          fmt::format("Failed to list {} replicas to clean up script {}: "
                      "{}",
                      service, containerPath, replicas.error().message()));
    }
    warnCleanupFailed(
        containerPath, service,
        execDumpTimeout(cc, kDumpCommandLimit, service, removal).error);
    return;
  }
  for (const Replica& replica : *replicas) {
    warnCleanupFailed(containerPath, replica.container,
                      execReplicaDump(cc, replica, removal).error);
  }
}

// Copies the local script in, runs it and removes the container copy.
void runCopiedScript(const CollectContext& cc, const std::string& service,
                     const std::string& scriptName,
                     const std::string& localPath,
                     const std::string& containerPath, EmbeddedScriptRun& run) {
  // A copy that failed for one container may have reached the others, so
  // the removal follows it whatever its result.
  if (Error err = cc.copyTo(service, localPath, containerPath)) {
    run.error = wrapf(err, "failed to copy {} to {}", scriptName, service);
    removeContainerScript(cc, service, containerPath);
    return;
  }
  SeparateOutput result = execDumpSeparate(cc, service, run.command);
  run.stdoutText = std::move(result.stdoutText);
  run.stderrText = std::move(result.stderrText);
  run.error = std::move(result.error);
  run.stdoutTruncation = result.stdoutTruncation;
  run.stderrTruncation = result.stderrTruncation;
  removeContainerScript(cc, service, containerPath);
}

}  // namespace

EmbeddedScriptRun runEmbeddedScriptDump(const CollectContext& cc,
                                        const std::string& service,
                                        const std::string& scriptName,
                                        const std::string& containerPath) {
  EmbeddedScriptRun run;
  run.command = {"python", "-u", containerPath};
  Expected<std::string_view> script =
      readEmbeddedFile(fmt::format("scripts/{}", scriptName));
  if (!script) {
    run.error = wrapf(script.error(), "could not retrieve {}", scriptName);
    return run;
  }
  // Fails with "failed to create temp file: ..." or "failed to write
  // script: ...", leaving nothing behind.
  Expected<std::string> localPath =
      writeTempScript(temporaryDirectory(cc.ops.environment()),
                      std::string(*script), kCollectScriptPrefix);
  if (!localPath) {
    run.error = localPath.error();
    return run;
  }
  runCopiedScript(cc, service, scriptName, *localPath, containerPath, run);
  removeTempScript(*localPath);
  return run;
}

}  // namespace korvalen
