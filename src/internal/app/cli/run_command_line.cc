#include "cli/run_command_line.h"

#include "cli/analyze_command.h"
#include "cli/backup_commands.h"
#include "cli/completion_command.h"
#include "cli/create_command.h"
#include "cli/environment_commands.h"
#include "cli/exit_status.h"
#include "cli/help_command.h"
#include "cli/root_command.h"
#include "cli/snapshot_commands.h"
#include "cli/update_command.h"
#include "cli/version_command.h"
#include "core/log.h"
#include "core/signals.h"

namespace korvalen::cli {
namespace {

constexpr const char* kProgram = "korvalen-collect";

void registerCommands(CommandTree& tree, KorvalenOps& ops,
                      const CommandServices& services,
                      const OutputStreams& streams) {
  configureRootCommand(tree, ops, services.environment);
  attachEnvironmentCommands(tree, ops, services.runner, streams.out);
  attachUpdateCommand(
      tree, kProgram,
      services.updaterSettings
          ? *services.updaterSettings
          : updater::defaultUpdaterSettings(services.environment, streams.out));
  auto outputDir = addOutputDirFlag(tree);
  attachCreateCommand(tree, ops, outputDir, services.environment,
                      services.backupTimings);
  attachBackupCommands(tree, ops, services.environment, services.backupTimings,
                       streams.out);
  attachSnapshotCommands(tree, ops, services.environment,
                         defaultSnapshotEngine(), streams.out);
  attachVersionCommand(tree);
  attachAnalyzeCommand(tree, streams.out);
  attachHelpCommand(tree, streams.out);
  attachCompletionCommand(tree, streams.out);
}

Error buildAndRun(int argc, const char* const* argv,
                  const CommandServices& services,
                  const OutputStreams& streams) {
  std::unique_ptr<KorvalenOps> ops = services.newKorvalenOps();
  CommandTree tree(kProgram, "Collect Korvalen troubleshooting bundles",
                   "Collect troubleshooting bundles (service logs, "
                   "diagnostics, metrics) from Korvalen deployments running "
                   "on Docker Compose or Kubernetes.");
  try {
    registerCommands(tree, *ops, services, streams);
  } catch (const CLI::Error& failure) {
    // A flag or command that cannot be registered is a bug in this program.
    return errorf("failed to register the command line: {}", failure.what());
  }
  return dispatchCommandLine(tree, argc, argv, streams);
}

}  // namespace

int runCommandLine(int argc, const char* const* argv,
                   const CommandServices& services,
                   const OutputStreams& streams) {
  // For the whole command: a closed standard output or error (piped into
  // `head`, say) makes writes fail quietly instead of ending the process
  // half-way, and a stop signal cancels the command's work, killing its
  // docker and kubectl children, instead of ending the process and leaving
  // them behind.
  IgnoredSignal closedPipes(SIGPIPE);
  SignalScope stopSignals(Context::background());
  Error failure = buildAndRun(argc, argv, services, streams);
  if (!failure) return 0;
  const auto* chosen = findError<ExitStatusError>(failure);
  if (chosen == nullptr || !chosen->quiet()) {
    log::error("Command failed: " + failure.message());
  }
  return chosen != nullptr ? chosen->status() : 1;
}

}  // namespace korvalen::cli
