// Waiting until the task manager runs no product task, before a backup.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "backup/backup_timings.h"
#include "core/context.h"
#include "core/error.h"
#include "env/korvalen_ops.h"

namespace korvalen {

// The page limit of the task manager's own "must be less than or equal to
// N" rejection, from the first of `texts` that holds one with N > 0.
std::optional<int> parsePrefectMaxLimit(const std::vector<std::string>& texts);

// The task manager's PREFECT_API_DEFAULT_LIMIT when it is a positive
// decimal integer.
std::optional<int> discoverPrefectPaginationLimit(KorvalenOps& ops,
                                                  const Context& ctx);

// Polls the product's task listing (korvalenctl in task-worker, or the
// embedded get_running_tasks.py where the command is missing) until no
// task is pending or running. A page-size rejection is retried with the
// smaller size. Cancelling `ctx` ends the wait with its error.
Error waitForRunningTasks(KorvalenOps& ops, const Context& ctx,
                          const BackupTimings& timings);

}  // namespace korvalen
