// The "task-worker-state" collector: Prefect's view from every task-worker
// replica (version, settings, work pools).
#pragma once

#include <vector>

#include "collect/collect_context.h"
#include "collect/collector.h"
#include "collect/dump_files.h"
#include "core/error.h"

namespace korvalen {

// version.txt, config.txt (masked as KEY=VALUE lines) and work-pools.txt.
std::vector<ExecDumpSpec> taskWorkerDumps();

// Runs the dumps in each replica into task-worker/<replica label>. Fails
// only when the replicas cannot be listed, there are none, or not one
// command ran; missing dumps otherwise are a warning.
Error collectTaskWorkerState(CollectContext& cc);

// "task-worker-state", skipped when the service is not deployed.
Collector taskWorkerCollector();

}  // namespace korvalen
