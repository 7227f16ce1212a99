// The whole command line of korvalen-collect, from arguments to exit status.
#pragma once

#include "cli/command_dispatch.h"
#include "cli/command_services.h"

namespace korvalen::cli {

// Builds the configuration, the facade (over `services`) and the command
// tree, then parses and runs. A failure ends as "Command failed: <error>" at
// error level and exit status 1; everything else is status 0. The build version
// must already be set (setVersionSetting).
//
// While it runs, SIGPIPE is ignored and SIGINT, SIGTERM and SIGHUP cancel
// the command (core/signals.h): its children are killed, and the command
// ends with an "interrupted" error and status 1.
int runCommandLine(int argc, const char* const* argv,
                   const CommandServices& services,
                   const OutputStreams& streams);

}  // namespace korvalen::cli
