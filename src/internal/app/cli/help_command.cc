#include "cli/help_command.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace korvalen::cli {

void attachHelpCommand(CommandTree& tree, std::ostream& out) {
  CLI::App& help = tree.addCommand(
      tree.root(), "help", "Help about any command",
      fmt::format("Help provides help for any command in the application.\n"
                  "Type {} help [path to command] for full details.",
                  tree.root().get_name()));
  // The words after `help` are command names, not commands to run: a prefix
  // command hands them over unparsed, and without fallthrough the root does
  // not claim them as its sub-commands.
  help.prefix_command();
  help.fallthrough(false);
  tree.setAction(help, [&tree, &out, &help]() -> Error {
    const std::vector<std::string> names = help.remaining();
    const CLI::App* command = tree.find(names);
    if (command == nullptr) {
      return errorf("unknown help topic \"{}\"", fmt::join(names, " "));
    }
    out << tree.help(*command);
    out.flush();
    return Error();
  });
}

}  // namespace korvalen::cli
