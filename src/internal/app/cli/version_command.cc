/*
 * Adds a "version" subcommand under the root whose action logs the build revision at info level
 * and always returns an empty Error.
 */
#include "cli/version_command.h"

#include "config/build_info.h"
#include "core/log.h"

namespace korvalen::cli {

void attachVersionCommand(CommandTree& tree) {
  CLI::App& version = tree.addCommand(
      tree.root(), "version", "Print Korvalen Ops CLI build information");
  tree.setAction(version, []() -> Error {
    log::info("Version: " + buildRevision());
    return Error();
  });
}

}  // namespace korvalen::cli
