/*
 * Collects Prefect state from every task-worker replica by running three CLI dumps in each one and
 * writing them under task-worker/<label>. collectTaskWorkerState lists the replicas and their
 * labels. collectReplica refuses unsafe labels and creates each directory, and runReplicaDump runs
 * one command and writes its file. One ReplicaOutcome, shared by all replicas, gathers the
 * failures, the count of successful commands and any name refusals, and these decide the result.
 */
#include "collect/task_worker_state.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "collect/dump_exec.h"
#include "collect/dump_truncation.h"
#include "collect/partial_failures.h"
#include "collect/replica_labels.h"
#include "collect/skip_rules.h"
#include "core/log.h"
#include "core/make_directories.h"
#include "core/path_component.h"
#include "core/quoted_text.h"
#include "exec/command_text.h"
#include "mask/masking.h"

namespace korvalen {
namespace {

constexpr const char* kTaskWorkerService = "task-worker";

// One instance spans the whole run, so counts and failures add up across replicas.
struct ReplicaOutcome {
  PartialFailures partial;
  // Counts commands that ran without error, even when writing their file then failed.
  int commandsRun = 0;
  // A replica whose name could not become a directory name.
  bool refusedName = false;
};

void runReplicaDump(const CollectContext& cc, const Replica& replica,
                    const std::string& label, const std::string& directory,
                    const ExecDumpSpec& dump, ReplicaOutcome& outcome) {
  std::string path = directory + "/" + dump.filename;
  SeparateOutput result = execReplicaDumpSeparate(cc, replica, dump.command);
  // The truncation note is named label/filename, matching the failure messages below.
  markTruncatedDump(result, fmt::format("{}/{}", label, dump.filename),
                    outcome.partial);
  std::string quoted = quoteText(joinArgs(dump.command));
  if (result.error) {
    log::warn(fmt::format("Failed to run {} in {}: {}", quoted, label,
                          result.error.message()));
    outcome.partial.add(
        fmt::format("{}/{}: {}", label, dump.filename, result.error.message()),
        result.error);
    // stdout is moved because nothing reads it afterwards; the failure record uses the dump's own
    // mask.
    Error writeErr = writeDumpFailure(path, dump.command, result.error,
                                      std::move(result.stdoutText),
                                      result.stderrText, dump.mask);
    if (writeErr) outcome.partial.add(writeErr.message());
    return;
  }
  // On success, stderr is only logged at debug level and is never written to the bundle.
  if (!result.stderrText.empty()) {
    log::debug(fmt::format("stderr from {} in {}: {}", quoted, label,
                           result.stderrText));
  }
  // The command ran, so the replica answered even if its file is missing.
  ++outcome.commandsRun;
  if (Error writeErr = writeDumpFile(path, result.stdoutText, dump.mask)) {
    outcome.partial.add(writeErr.message());
  }
}

void collectReplica(const CollectContext& cc, const Replica& replica,
                    const std::string& label, ReplicaOutcome& outcome) {
  // The label comes from the deployment's container and pod names.
  if (Error unsafe = checkPathComponent(label)) {
    log::warn(
        fmt::format("Failed to collect the state of a task-worker "
                    "replica: {}",
                    unsafe.message()));
    outcome.partial.add(unsafe.message(), unsafe);
    outcome.refusedName = true;
    return;
  }
  std::string directory =
      cc.bundlePath(fmt::format("{}/{}", kTaskWorkerService, label));
  // A directory failure skips this replica's dumps but leaves refusedName unchanged.
  if (Error err = makeDirectories(directory, 0755)) {
    outcome.partial.add(fmt::format("{}: {}", label, err.message()), err);
    return;
  }
  for (const ExecDumpSpec& dump : taskWorkerDumps()) {
    runReplicaDump(cc, replica, label, directory, dump, outcome);
  }
}

}  // namespace

std::vector<ExecDumpSpec> taskWorkerDumps() {
  return {
      {"version.txt", {"prefect", "version"}, nullptr},
      {"config.txt", {"prefect", "config", "view"}, maskEnvOutput},
      {"work-pools.txt", {"prefect", "work-pool", "ls"}, nullptr},
  };
}

Error collectTaskWorkerState(CollectContext& cc) {
  Expected<std::vector<Replica>> replicas =
      cc.serviceReplicas(kTaskWorkerService);
  if (!replicas) {
    return wrapError(replicas.error(),
                     "failed to enumerate task-worker replicas");
  }
  if (replicas->empty()) {
    return errorf("no replicas found for service {}", kTaskWorkerService);
  }
  // The loop pairs labels[i] with replicas[i] by index.
  std::vector<std::string> labels = replicaLabels(*replicas);
  ReplicaOutcome outcome;
  for (std::size_t i = 0; i < replicas->size(); ++i) {
    collectReplica(cc, (*replicas)[i], labels[i], outcome);
  }
  // This check comes first: when nothing ran, the result is this error even if a name was also
  // refused.
  if (outcome.commandsRun == 0) {
    return partialError("task-worker state collection produced no output",
                        outcome.partial);
  }
  // A replica left out for its name is a finding in itself, never hidden
  // behind the others' success.
  if (outcome.refusedName) {
    // For example, one good replica and two refused names give this error, even though files were
    // written.
    return partialError("partial task-worker state collection",
                        outcome.partial);
  }
  // When at least one command succeeded and no name was refused, remaining failures are only
  // logged and the collector succeeds.
  if (!outcome.partial.empty()) {
    log::warn(fmt::format("Partial task-worker state collection: {}",
                          fmt::join(outcome.partial.failures, "; ")));
  }
  return Error();
}

Collector taskWorkerCollector() {
  return {"task-worker-state", skipWhenServiceAbsent(kTaskWorkerService),
          collectTaskWorkerState};
}

}  // namespace korvalen
