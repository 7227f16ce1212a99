// A KorvalenOps facade over a scripted runner, for tests of selection,
// delegation and credential discovery without any real docker.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "config/configuration.h"
#include "env/korvalen_ops.h"
#include "support/scripted_runner.h"

namespace korvalen::testing {

struct ScriptedOps {
  ScriptedRunner* runner;  // shared with ops, which keeps it alive
  std::unique_ptr<KorvalenOps> ops;
};

// `environment` is the tool's environment; unset names read as empty.
ScriptedOps makeScriptedOps(
    const std::map<std::string, std::string>& environment = {},
    Configuration config = {});

// docker works and shows one Korvalen project; kubectl is not installed.
void scriptDockerProject(ScriptedRunner& runner, const std::string& project);

// The compose exec words for a command without options in `project`.
std::vector<std::string> composeExec(const std::string& project,
                                     const std::string& service,
                                     const std::vector<std::string>& command);

}  // namespace korvalen::testing
