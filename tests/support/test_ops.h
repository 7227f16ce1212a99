// The tool's environment and its facade, as tests build them.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "config/configuration.h"
#include "config/environment_lookup.h"
#include "env/korvalen_ops.h"
#include "exec/command_runner.h"

namespace korvalen::testing {

// An environment that holds exactly `variables`; every other name reads
// as unset (empty).
EnvironmentLookup environmentOf(
    std::map<std::string, std::string> variables = {});

// A facade with the standard backends (Docker Compose, then Kubernetes)
// over `runner`, a real CommandExecutor unless given.
std::unique_ptr<KorvalenOps> makeTestOps(
    Configuration config = {}, EnvironmentLookup environment = environmentOf(),
    std::shared_ptr<const CommandRunner> runner = nullptr);

}  // namespace korvalen::testing
