/*
 * Defines the `create` command: registers its flags, and when run resolves them with the
 * environment into CollectOptions. It then checks the log-line count, the --since window and the
 * parallelism, and calls collectBundle with a callback that makes a standard backup. The flags sit
 * in a shared CreateFlags that the action captures, so the values CLI11 writes stay alive until
 * the action reads them. Checks run in the action rather than at parse time, so a bad value comes
 * back as an Error value.
 */
#include "cli/create_command.h"

#include "backup/create_backup.h"
#include "collect/collect_bundle.h"
#include "collect/logs_since.h"

namespace korvalen::cli {

void addCreateFlags(CLI::App& create, CreateFlags& flags) {
  flags.logLines.addTo(create, "Maximum log lines collected per container");
  flags.includeBackup.addTo(
      create, "Also create a backup using the standard backup behavior");
  flags.includeQueries.addTo(
      create, "Include database query logs (may contain customer data)");
  flags.benchmark.addTo(create,
                        "Run the Tavrune benchmark and include its results "
                        "(requires image download; skipped with a warning if "
                        "unavailable)");
  flags.telemetryDays.addTo(
      create,
      "Look-back window in days for the Korvalen product-telemetry export");
  flags.noRedactLogs.addTo(
      create,
      "Leave secrets in logs and other text files of the bundle unredacted "
      "(configuration dumps stay masked)");
  flags.since.addTo(create,
                    "Collect only service log lines written since this "
                    "point: " +
                        std::string(kLogsSinceForms));
  flags.parallel.addTo(create,
                       "Collectors run at a time; their log lines are shown "
                       "per collector as each ends (the backup and the "
                       "benchmark always run alone)");
}

CollectOptions resolveCollectOptions(const CreateFlags& flags,
                                     const TextFlag& outputDir,
                                     const EnvironmentLookup& environment) {
  CollectOptions options;
  options.outputDir = outputDir.value(environment);
  options.logLines = flags.logLines.value(environment);
  options.includeBackup = flags.includeBackup.value(environment);
  options.includeQueries = flags.includeQueries.value(environment);
  options.benchmark = flags.benchmark.value(environment);
  options.telemetryDays = flags.telemetryDays.value(environment);
  // Inverted: redaction stays on unless no-redact-logs resolves true, so
  // KORVALEN_NO_REDACT_LOGS=true gives redactLogs false.
  options.redactLogs = !flags.noRedactLogs.value(environment);
  options.parallel = flags.parallel.value(environment);
  return options;
}

Error checkLogLines(std::int64_t logLines) {
  // Zero and negatives fail, and the value is put into the message: -4 gives "got -4".
  if (logLines > 0) return Error();
  return errorf("--log-lines must be a positive integer, got {}", logLines);
}

Expected<std::optional<std::chrono::sys_seconds>> resolveLogsSince(
    const CreateFlags& flags, const EnvironmentLookup& environment,
    std::chrono::system_clock::time_point now) {
  const std::optional<std::string> text = flags.since.valueIfSet(environment);
  // Unset is success with an empty optional, kept apart from a parse failure.
  if (!text) return std::optional<std::chrono::sys_seconds>();
  Expected<std::chrono::sys_seconds> start = parseLogsSince(*text, now);
  // The parse error goes back unchanged.
  if (!start) return start.error();
  return std::optional<std::chrono::sys_seconds>(*start);
}

Error checkParallel(std::int64_t parallel) {
  if (parallel > 0) return Error();
  return errorf("--parallel must be a positive integer, got {}", parallel);
}

void attachCreateCommand(CommandTree& tree, KorvalenOps& ops,
                         std::shared_ptr<const TextFlag> outputDir,
                         const EnvironmentLookup& environment,
                         const BackupTimings& backupTimings) {
  CLI::App& create = tree.addCommand(
      tree.root(), "create",
      "Collect a troubleshooting bundle from the Korvalen instance",
      "Collect a troubleshooting bundle from the Korvalen instance. "
      "Collection is read-only: no container or pod is stopped, restarted, "
      "or scaled. Individual collector failures are recorded in the bundle "
      "manifest and do not abort the run.");
  // Shared so the flags outlive this function; the CLI11 options write into this object and the
  // action reads it later.
  auto flags = std::make_shared<CreateFlags>();
  addCreateFlags(create, *flags);
  tree.setAction(
      create,
      [flags, outputDir, &ops, environment,
       timings = backupTimings]() -> Error {
        CollectOptions options =
            resolveCollectOptions(*flags, *outputDir, environment);
        // Checked in the order log lines, --since, parallel; the first failure is returned and the
        // later checks are skipped.
        if (Error invalid = checkLogLines(options.logLines)) return invalid;
        Expected<std::optional<std::chrono::sys_seconds>> since =
            resolveLogsSince(*flags, environment,
                             std::chrono::system_clock::now());
        if (!since) return since.error();
        options.logsSince = *since;
        if (Error invalid = checkParallel(options.parallel)) return invalid;
        // The backup step is passed as a callback rather than run here; it uses the captured
        // timings and the context's ops.
        return collectBundle(ops, options, [timings](CollectContext& cc) {
          return createBackup(cc.ops, cc.ctx, BackupRequest::standard(),
                              timings);
        });
      },
      UsageOnFailure::Hide);
}

}  // namespace korvalen::cli
