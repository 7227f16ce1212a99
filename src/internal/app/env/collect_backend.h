// What bundle collection needs from a backend beyond EnvironmentBackend.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "env/environment_backend.h"
#include "env/replica.h"
#include "exec/command_runner.h"

namespace korvalen {

class CollectBackend : public EnvironmentBackend {
 public:
  // The platform tool's resource-usage table of the running containers or
  // pods.
  virtual Expected<std::string> metrics() = 0;

  // The last `tail` lines of one container's log. `previous` asks for the
  // previous instance's log, which only Kubernetes keeps. Cancelling `ctx`
  // kills the log command, so an interrupted run does not wait for it.
  virtual CommandPipe replicaLogs(const Context& ctx, const Replica& replica,
                                  std::int64_t tail, bool previous) = 0;

  // Every container of the service, stopped ones included; empty when the
  // service is not deployed.
  virtual Expected<std::vector<Replica>> serviceReplicas(
      const std::string& service) = 0;

  // Whether copyTo into a service lands in every one of its containers
  // (Compose copies to each replica) rather than only in the one that exec
  // reaches (a pod), which says where a copied file must be removed again.
  virtual bool copiesToEveryReplica() const = 0;
};

}  // namespace korvalen
