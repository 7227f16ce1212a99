// korvalen-collect: collects troubleshooting bundles from Korvalen
// deployments. The work happens in the libraries; this file only hands them
// the build version, the process's services and the standard streams.
#include <iostream>

#include "cli/command_services.h"
#include "cli/run_command_line.h"
#include "config/build_info.h"
#include "config/environment_lookup.h"

int main(int argc, char** argv) {
  korvalen::setVersionSetting(KORVALEN_VERSION);
  return korvalen::cli::runCommandLine(
      argc, argv,
      korvalen::cli::processServices(korvalen::processEnvironment()),
      {std::cout, std::cerr});
}
