// The Neo4j stop watchdog (tools/neo4jwatchdog), compiled into the tool for
// the two architectures deployments run on.
#pragma once

#include <string_view>

namespace korvalen {

enum class WatchdogArchitecture { kAmd64, kArm64 };

// The statically linked executable's bytes for that architecture.
std::string_view watchdogExecutable(WatchdogArchitecture architecture);

}  // namespace korvalen
