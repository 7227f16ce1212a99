// Running one diagnostic command inside the deployment for a dump, under
// the run's context and a time limit.
#pragma once

#include "collect/collect_context.h"
#include "core/duration.h"
#include "env/environment_backend.h"
#include "env/replica.h"
#include "exec/command_runner.h"

namespace korvalen {

// The limit of every dump command.
inline constexpr Duration kDumpCommandLimit = std::chrono::seconds(60);

// Combined output.
CommandOutput execDumpTimeout(const CollectContext& cc, Duration limit,
                              const std::string& service,
                              const Command& command);

// In exactly that replica.
CommandOutput execReplicaDump(const CollectContext& cc, const Replica& replica,
                              const Command& command);

// Standard output and error apart.
SeparateOutput execDumpSeparate(const CollectContext& cc,
                                const std::string& service,
                                const Command& command);

SeparateOutput execReplicaDumpSeparate(const CollectContext& cc,
                                       const Replica& replica,
                                       const Command& command);

}  // namespace korvalen
