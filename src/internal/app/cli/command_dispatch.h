// Parsing the command line and running the selected command.
#pragma once

#include <ostream>

#include "cli/command_tree.h"
#include "core/error.h"

namespace korvalen::cli {

struct OutputStreams {
  std::ostream& out;
  std::ostream& err;
};

// Parses argv against the tree and then:
// - --help, or a command without an action: prints its help on out;
// - otherwise runs the pre-run hooks and the command's action.
// A command-line error or a failed action is reported on err as
// "Error: <text>" (its control characters escaped), followed by the
// command's usage unless the command hides it, and returned. An action
// during which interruptionContext() was cancelled fails as "<command>
// interrupted: context canceled". CLI11's exceptions end here.
Error dispatchCommandLine(CommandTree& tree, int argc, const char* const* argv,
                          const OutputStreams& streams);

}  // namespace korvalen::cli
