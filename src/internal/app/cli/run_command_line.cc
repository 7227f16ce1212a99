#include "cli/run_command_line.h"

#include "cli/completion_command.h"
#include "cli/create_command.h"
#include "cli/environment_commands.h"
#include "cli/help_command.h"
#include "cli/root_command.h"
#include "cli/update_command.h"
#include "cli/version_command.h"
#include "core/log.h"
#include "env/korvalen_ops.h"

namespace korvalen::cli {
namespace {

constexpr const char* kProgram = "korvalen-collect";

void registerCommands(CommandTree& tree, KorvalenOps& ops,
                      const EnvironmentLookup& environment,
                      const OutputStreams& streams) {
  configureRootCommand(tree, ops, environment);
  attachEnvironmentCommands(tree, ops, streams.out);
  attachUpdateCommand(tree, kProgram);
  auto outputDir = addOutputDirFlag(tree);
  attachCreateCommand(tree, ops, outputDir, environment);
  attachVersionCommand(tree);
  attachHelpCommand(tree, streams.out);
  attachCompletionCommand(tree, streams.out);
}

Error buildAndRun(int argc, const char* const* argv,
                  const EnvironmentLookup& environment,
                  const OutputStreams& streams) {
  std::unique_ptr<KorvalenOps> ops = newKorvalenOps(environment);
  CommandTree tree(kProgram, "Collect Korvalen troubleshooting bundles",
                   "Collect troubleshooting bundles (service logs, "
                   "diagnostics, metrics) from Korvalen deployments running "
                   "on Docker Compose or Kubernetes.");
  try {
    registerCommands(tree, *ops, environment, streams);
  } catch (const CLI::Error& failure) {
    // A flag or command that cannot be registered is a bug in this program.
    return errorf("failed to register the command line: {}", failure.what());
  }
  return dispatchCommandLine(tree, argc, argv, streams);
}

}  // namespace

int runCommandLine(int argc, const char* const* argv,
                   const EnvironmentLookup& environment,
                   const OutputStreams& streams) {
  Error failure = buildAndRun(argc, argv, environment, streams);
  if (!failure) return 0;
  log::error("Command failed: " + failure.message());
  return 1;
}

}  // namespace korvalen::cli
