// Stopping the application services before a Community backup and
// starting exactly those again afterwards.
#pragma once

#include <string>
#include <vector>

#include "backup/cleanup_guard.h"
#include "core/error.h"
#include "env/korvalen_ops.h"

namespace korvalen {

// The order in which the services that write to Neo4j are stopped, and the
// order in which they come back.
inline const std::vector<std::string> kAppServiceStopOrder = {
    "korvalen-server", "task-worker",
    "task-manager",    "task-manager-background-svc",
    "cache",           "message-queue"};
inline const std::vector<std::string> kAppServiceStartOrder = {
    "cache",           "message-queue",
    "task-manager",    "task-manager-background-svc",
    "korvalen-server", "task-worker"};

struct [[nodiscard]] StoppedServices {
  // The services this call stopped, in stop order; valid on failure too.
  std::vector<std::string> services;
  // The service whose stop failed: an interrupted or failed stop may still
  // have stopped it, so it is started again with the others.
  std::string failed;
  Error error;
};

// Stops each running application service in stop order. A service whose
// state cannot be read is left alone. The first failed stop ends the call
// with "failed to stop <service>: ...". Every command runs under the run's
// `ctx`.
StoppedServices stopAppContainers(KorvalenOps& ops, const Context& ctx);

// Starts `stopped` in start order (names outside it after them), each
// command under the clean-up's context. The order is a dependency order, so
// a service whose start still fails after the clean-up's tries ends the
// sequence: "failed to start <service>: ...", naming every service left
// stopped and the command that starts them.
Error startAppContainers(KorvalenOps& ops, CleanupGuard& cleanup,
                         const std::vector<std::string>& stopped);

}  // namespace korvalen
