/*
 * Thin wrappers that pass the collect context's run context and a time limit to the environment
 * backend's exec calls. execDumpTimeout takes its limit from the caller, while the other three
 * always use kDumpCommandLimit. The Separate variants return standard output and error apart.
 */
#include "collect/dump_exec.h"

namespace korvalen {

CommandOutput execDumpTimeout(const CollectContext& cc, Duration limit,
                              const std::string& service,
                              const Command& command) {
  return cc.backend.exec(cc.ctx, limit, service, command);
}

CommandOutput execReplicaDump(const CollectContext& cc, const Replica& replica,
                              const Command& command) {
  return cc.backend.execReplica(cc.ctx, kDumpCommandLimit, replica, command);
}

SeparateOutput execDumpSeparate(const CollectContext& cc,
                                const std::string& service,
                                const Command& command) {
  return cc.backend.execSeparate(cc.ctx, kDumpCommandLimit, service, command);
}

SeparateOutput execReplicaDumpSeparate(const CollectContext& cc,
                                       const Replica& replica,
                                       const Command& command) {
  return cc.backend.execReplicaSeparate(cc.ctx, kDumpCommandLimit, replica,
                                        command);
}

}  // namespace korvalen
