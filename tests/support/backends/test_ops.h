// The tool's facade as tests build it: over both real backends (Docker
// Compose, then Kubernetes), as the commands do.
#pragma once

#include <memory>

#include "config/configuration.h"
#include "config/environment_lookup.h"
#include "env/korvalen_ops.h"
#include "exec/command_runner.h"
#include "support/test_environment.h"

namespace korvalen::testing {

// A facade with the standard backends over `runner`, a real
// CommandExecutor unless given.
std::unique_ptr<KorvalenOps> makeTestOps(
    Configuration config = {}, EnvironmentLookup environment = environmentOf(),
    std::shared_ptr<const CommandRunner> runner = nullptr);

}  // namespace korvalen::testing
