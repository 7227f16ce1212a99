// The `create` command: collect a troubleshooting bundle.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "backup/backup_timings.h"
#include "cli/bound_flag.h"
#include "cli/command_tree.h"
#include "collect/collect_options.h"
#include "config/environment_lookup.h"
#include "env/korvalen_ops.h"

namespace korvalen::cli {

struct CreateFlags {
  IntegerFlag logLines{"log-lines", 100000};
  TruthFlag includeBackup{"include-backup", false};
  TruthFlag includeQueries{"include-queries", false};
  TruthFlag benchmark{"benchmark", false};
  IntegerFlag telemetryDays{"telemetry-days", 30};
  TruthFlag noRedactLogs{"no-redact-logs", false};
  TextFlag since{"since", ""};
  IntegerFlag parallel{"parallel", 1};
};

// Adds the flags of `create` with their help texts.
void addCreateFlags(CLI::App& create, CreateFlags& flags);

// The values for collectBundle, each from its flag, else its non-empty
// variable, else its default.
CollectOptions resolveCollectOptions(const CreateFlags& flags,
                                     const TextFlag& outputDir,
                                     const EnvironmentLookup& environment);

// "--log-lines must be a positive integer, got N" unless logLines > 0.
Error checkLogLines(std::int64_t logLines);
// "--parallel must be a positive integer, got N" unless parallel > 0.
Error checkParallel(std::int64_t parallel);

// `--since` (or KORVALEN_SINCE) as the start of the log window, read
// against `now`; nullopt when neither is set. A bad value fails with the
// accepted forms in the message.
Expected<std::optional<std::chrono::sys_seconds>> resolveLogsSince(
    const CreateFlags& flags, const EnvironmentLookup& environment,
    std::chrono::system_clock::time_point now);

void attachCreateCommand(CommandTree& tree, KorvalenOps& ops,
                         std::shared_ptr<const TextFlag> outputDir,
                         const EnvironmentLookup& environment,
                         const BackupTimings& backupTimings);

}  // namespace korvalen::cli
