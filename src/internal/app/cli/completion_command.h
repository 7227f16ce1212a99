// The `completion` command: print a shell completion script.
#pragma once

#include <ostream>

#include "cli/command_tree.h"

namespace korvalen::cli {

// Adds `completion bash|zsh|fish`. Attach it last: the scripts are made
// from the tree as it stands when the command runs, so everything
// registered before is completed.
void attachCompletionCommand(CommandTree& tree, std::ostream& out);

}  // namespace korvalen::cli
