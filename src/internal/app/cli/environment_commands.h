// The `environment` command group: `detect` and `list`.
#pragma once

#include <ostream>

#include "cli/command_tree.h"
#include "env/korvalen_ops.h"

namespace korvalen::cli {

// `environment` alone prints its help. `list` writes target names to out,
// one per line, and its headings to the log.
void attachEnvironmentCommands(CommandTree& tree, KorvalenOps& ops,
                               std::ostream& out);

// The `list` output for the given targets.
void reportDeploymentTargets(const DeploymentTargets& targets,
                             std::ostream& out);

}  // namespace korvalen::cli
