#include "collect/dump_exec.h"

#include "env/capabilities.h"

namespace korvalen {

CommandOutput execDumpTimeout(const CollectContext& cc, Duration limit,
                              const std::string& service,
                              const Command& command) {
  if (auto* execer = dynamic_cast<ContextExecer*>(&cc.backend)) {
    return execer->execContext(cc.ctx, limit, service, command);
  }
  return cc.backend.exec(service, command);
}

CommandOutput execReplicaDump(const CollectContext& cc, const Replica& replica,
                              const Command& command) {
  if (auto* execer = dynamic_cast<ReplicaExecer*>(&cc.backend)) {
    return execer->execReplica(cc.ctx, kDumpCommandLimit, replica, command);
  }
  return execDumpTimeout(cc, kDumpCommandLimit, replica.service, command);
}

SeparateOutput execDumpSeparate(const CollectContext& cc,
                                const std::string& service,
                                const Command& command) {
  if (auto* execer = dynamic_cast<SeparateExecer*>(&cc.backend)) {
    return execer->execSeparateContext(cc.ctx, kDumpCommandLimit, service,
                                       command);
  }
  CommandOutput combined =
      execDumpTimeout(cc, kDumpCommandLimit, service, command);
  return {std::move(combined.output), "", std::move(combined.error),
          combined.truncation};
}

SeparateOutput execReplicaDumpSeparate(const CollectContext& cc,
                                       const Replica& replica,
                                       const Command& command) {
  if (auto* execer = dynamic_cast<SeparateReplicaExecer*>(&cc.backend)) {
    return execer->execReplicaSeparate(cc.ctx, kDumpCommandLimit, replica,
                                       command);
  }
  CommandOutput combined = execReplicaDump(cc, replica, command);
  return {std::move(combined.output), "", std::move(combined.error),
          combined.truncation};
}

}  // namespace korvalen
