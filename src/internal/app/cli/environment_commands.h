// The `environment` command group: `detect` and `list`.
#pragma once

#include <memory>
#include <ostream>

#include "cli/command_tree.h"
#include "cli/deployment_targets.h"
#include "env/korvalen_ops.h"

namespace korvalen::cli {

// `environment` alone prints its help. `detect` runs the facade's
// detection. `list` asks docker and kubectl afresh through `runner`, apart
// from the facade and its configuration, writes target names to out, one
// per line, and its headings to the log; it never fails.
void attachEnvironmentCommands(CommandTree& tree, KorvalenOps& ops,
                               std::shared_ptr<const CommandRunner> runner,
                               std::ostream& out);

// The `list` output for the given targets.
void reportDeploymentTargets(const DeploymentTargets& targets,
                             std::ostream& out);

}  // namespace korvalen::cli
