#include "collect/embedded_script_dump.h"

#include <fmt/format.h>

#include <string_view>

#include "collect/dump_exec.h"
#include "core/log.h"
#include "embedded/embedded_scripts.h"
#include "env/temp_script.h"

namespace korvalen {
namespace {

// Lets an operator tell a leftover of a bundle run in $TMPDIR from the
// scripts of other operations.
constexpr std::string_view kCollectScriptPrefix = "korvalenops_collect_";

// The container copy must not outlive the run; failing to remove it is
// worth a warning but does not change the dump's outcome.
void removeContainerScript(const CollectContext& cc, const std::string& service,
                           const std::string& containerPath) {
  CommandOutput removal = cc.backend.exec(service, {"rm", "-f", containerPath});
  if (removal.error) {
    log::warn(fmt::format("Failed to clean up script {} on {}: {}",
                          containerPath, service, removal.error.message()));
  }
}

// Copies the local script in, runs it and removes the container copy.
void runCopiedScript(const CollectContext& cc, const std::string& service,
                     const std::string& scriptName,
                     const std::string& localPath,
                     const std::string& containerPath, EmbeddedScriptRun& run) {
  if (Error err = cc.backend.copyTo(service, localPath, containerPath)) {
    run.error = wrapf(err, "failed to copy {} to {}: {}", scriptName, service,
                      err.message());
    return;
  }
  SeparateOutput result = execDumpSeparate(cc, service, run.command);
  run.stdoutText = std::move(result.stdoutText);
  run.stderrText = std::move(result.stderrText);
  run.error = std::move(result.error);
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
    run.error = wrapf(script.error(), "could not retrieve {}: {}", scriptName,
                      script.error().message());
    return run;
  }
  // Fails with "failed to create temp file: ..." or "failed to write
  // script: ...", leaving nothing behind.
  Expected<std::string> localPath =
      writeTempScript(std::string(*script), kCollectScriptPrefix);
  if (!localPath) {
    run.error = localPath.error();
    return run;
  }
  runCopiedScript(cc, service, scriptName, *localPath, containerPath, run);
  removeTempScript(*localPath);
  return run;
}

}  // namespace korvalen
