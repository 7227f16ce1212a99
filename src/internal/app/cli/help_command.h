// The `help [command...]` command.
#pragma once

#include <ostream>

#include "cli/command_tree.h"

namespace korvalen::cli {

// `help` alone shows the root's help; `help environment detect` that
// command's. An unknown command is an error.
void attachHelpCommand(CommandTree& tree, std::ostream& out);

}  // namespace korvalen::cli
