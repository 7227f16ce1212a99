// Registering the root's persistent flags and the configuration overlay.
#pragma once

#include <memory>

#include "cli/bound_flag.h"
#include "cli/command_tree.h"
#include "config/environment_lookup.h"
#include "env/korvalen_ops.h"

namespace korvalen::cli {

// Adds the persistent flags (all but --output-dir) with their help texts
// and installs the pre-run hook that overlays them onto the facade's
// configuration and chooses the log form.
void configureRootCommand(CommandTree& tree, KorvalenOps& ops,
                          const EnvironmentLookup& environment);

// Adds --output-dir to the root; `create` reads it.
std::shared_ptr<const TextFlag> addOutputDirFlag(CommandTree& tree);

}  // namespace korvalen::cli
