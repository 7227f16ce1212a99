/*
 * Gathers Prefect task-manager state by running Prefect CLI listings and an embedded events
 * exporter inside one container. taskManagerQueryService picks the container, and taskManagerDumps
 * builds the listings, each wrapped by withPrefectApi so the API address has a default.
 * collectTaskManagerState runs the listings first and then the events export, and both feed one
 * PartialFailures. All output lands under task-manager/ in the bundle, whichever service answered.
 */
#include "collect/task_manager_state.h"

#include <fmt/format.h>

#include "collect/dump_truncation.h"
#include "collect/embedded_script_dump.h"
#include "collect/exec_dumps.h"
#include "collect/partial_failures.h"
#include "collect/skip_rules.h"
#include "core/log.h"
#include "mask/masking.h"

namespace korvalen {
namespace {

constexpr const char* kTaskManager = "task-manager";
constexpr const char* kWorkerService = "task-worker";

// "$@" after the script's own name ("sh") are the Prefect words.
Command withPrefectApi(const Command& prefectWords) {
  // The doubled braces are fmt escapes, so the shell receives ${PREFECT_API_URL:-<default>}: a
  // value already set in the container is kept, and the default is used only when the variable is
  // unset or empty.
  Command command = {
      "sh", "-c",
      fmt::format(R"(export PREFECT_API_URL="${{PREFECT_API_URL:-{}}}"; )"
                  R"(exec "$@")",
                  kDefaultPrefectApiUrl),
      "sh"};
  command.insert(command.end(), prefectWords.begin(), prefectWords.end());
  return command;
}

// The JSON listings carry flow-run parameters and job variables, which can
// hold credentials.
ExecDumpSpec prefectDump(std::string filename, const Command& prefectWords,
                         DumpMask mask = nullptr) {
  return {std::move(filename), withPrefectApi(prefectWords), std::move(mask)};
}

void collectEvents(CollectContext& cc, const std::string& service,
                   PartialFailures& partial) {
  std::string path = cc.bundlePath(fmt::format("{}/events.json", kTaskManager));
  // This uses the same service the listings were asked from.
  EmbeddedScriptRun run =
      runEmbeddedScriptDump(cc, service, std::string(kPrefectEventsScript),
                            std::string(kPrefectEventsContainerPath));
  // Truncation is recorded before the error check, so a cut-off capture is reported whether or not
  // the run failed.
  markTruncatedDump(run.stdoutText, run.stdoutTruncation, run.stderrText,
                    run.stderrTruncation, "events.json", partial);
  if (run.error) {
    log::warn(fmt::format("Failed to collect Prefect events: {}",
                          run.error.message()));
    partial.add(fmt::format("events.json: {}", run.error.message()), run.error);
    // On failure a failure record is still written, holding whatever stdout came back, masked as
    // JSON like a successful export.
    Error writeErr =
        writeDumpFailure(path, run.command, run.error,
                         std::move(run.stdoutText), run.stderrText, maskJSON);
    if (writeErr) partial.add(writeErr.message());
    return;
  }
  // Event payloads repeat flow-run parameters.
  if (Error writeErr = writeDumpFile(path, run.stdoutText, maskJSON)) {
    partial.add(writeErr.message());
  }
}

}  // namespace

// An error while listing the worker's replicas falls back to task-manager, just as an empty list
// does.
std::string taskManagerQueryService(CollectContext& cc) {
  Expected<std::vector<Replica>> workers = cc.serviceReplicas(kWorkerService);
  if (workers && !workers->empty()) return kWorkerService;
  return kTaskManager;
}

std::vector<ExecDumpSpec> taskManagerDumps() {
  const Command pendingOrRunning = {"--state-type", "PENDING", "--state-type",
                                    "RUNNING"};
  Command pendingFlowRuns = {"prefect", "flow-run", "ls"};
  pendingFlowRuns.insert(pendingFlowRuns.end(), pendingOrRunning.begin(),
                         pendingOrRunning.end());
  // Only the flow-run listings ask for JSON; the task-run listing stays as text, hence its .txt
  // name.
  pendingFlowRuns.insert(pendingFlowRuns.end(),
                         {"--limit", "200", "--output", "json"});
  Command pendingTaskRuns = {"prefect", "task-run", "ls"};
  pendingTaskRuns.insert(pendingTaskRuns.end(), pendingOrRunning.begin(),
                         pendingOrRunning.end());
  pendingTaskRuns.insert(pendingTaskRuns.end(), {"--limit", "200"});
  return {
      prefectDump("work-pools.txt", {"prefect", "work-pool", "ls"}),
      prefectDump("work-queues.txt", {"prefect", "work-queue", "ls"}),
      prefectDump(
          "flow-runs.json",
          {"prefect", "flow-run", "ls", "--limit", "200", "--output", "json"},
          maskJSON),
      prefectDump("flow-runs-pending-running.json", pendingFlowRuns, maskJSON),
      prefectDump("task-runs-pending-running.txt", pendingTaskRuns),
      prefectDump("automations.txt", {"prefect", "automation", "ls"}),
  };
}

Error collectTaskManagerState(CollectContext& cc) {
  std::string service = taskManagerQueryService(cc);
  log::debug(fmt::format("Querying task-manager state from the {} container",
                         service));
  // The dumps go under task-manager/ even when task-worker is the service that answered.
  PartialFailures partial =
      runExecDumps(cc, service, kTaskManager, taskManagerDumps());
  collectEvents(cc, service, partial);
  return partialError("partial task-manager state collection", partial);
}

Collector taskManagerCollector() {
  // The skip rule checks task-manager itself, so a deployment with only task-worker replicas skips
  // this collector.
  return {"task-manager-state", skipWhenServiceAbsent(kTaskManager),
          collectTaskManagerState};
}

}  // namespace korvalen
