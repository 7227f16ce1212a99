// korvalen-collect: collects troubleshooting bundles from Korvalen
// deployments. The work happens in the app library; this file only hands it
// the build version, the process environment and the standard streams.
#include <iostream>

#include "cli/build_info.h"
#include "cli/environment_lookup.h"
#include "cli/run_command_line.h"

int main(int argc, char** argv) {
  korvalen::setVersionSetting(KORVALEN_VERSION);
  return korvalen::cli::runCommandLine(
      argc, argv, korvalen::processEnvironment(), {std::cout, std::cerr});
}
