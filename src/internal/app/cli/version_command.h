// The `version` command.
#pragma once

#include "cli/command_tree.h"

namespace korvalen::cli {

// Logs "Version: <build revision>" at info level; standard output stays
// empty so scripts can tell log lines from results.
void attachVersionCommand(CommandTree& tree);

}  // namespace korvalen::cli
