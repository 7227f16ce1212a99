// `analyze BUNDLE`: the findings of a support bundle archive.
#pragma once

#include <ostream>

#include "cli/command_tree.h"

namespace korvalen::cli {

void attachAnalyzeCommand(CommandTree& tree, std::ostream& out);

}  // namespace korvalen::cli
