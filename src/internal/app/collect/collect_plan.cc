/*
 * Builds the fixed collector list: the per-service log collectors first, then the database, queue,
 * cache, worker, manager, server, telemetry, metrics and benchmark collectors, and the backup
 * last. The options are not read here; each collector's skip rule reads them when the run reaches
 * it.
 */
#include "collect/collect_plan.h"

#include "collect/backup_collector.h"
#include "collect/benchmark_collector.h"
#include "collect/database_logs.h"
#include "collect/metrics_collector.h"
#include "collect/server_info.h"
#include "collect/service_dumps.h"
#include "collect/service_logs.h"
#include "collect/task_manager_state.h"
#include "collect/task_worker_state.h"
#include "collect/telemetry.h"

namespace korvalen {

std::vector<Collector> collectPlan(const CollectOptions& /*options*/,
                                   BackupEngine backup) {
  std::vector<Collector> plan = serviceLogCollectors();
  plan.push_back(databaseLogsCollector());
  plan.push_back(messageQueueCollector());
  plan.push_back(cacheCollector());
  plan.push_back(taskWorkerCollector());
  plan.push_back(taskManagerCollector());
  plan.push_back(serverInfoCollector());
  plan.push_back(telemetryCollector());
  plan.push_back(metricsCollector());
  plan.push_back(benchmarkCollector(runEnvironmentBenchmark));
  plan.push_back(
      includeBackupCollector([backup = std::move(backup)](CollectContext& cc) {
        return runStandardBackup(cc, backup);
      }));
  return plan;
}

}  // namespace korvalen
