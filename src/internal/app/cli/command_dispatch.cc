#include "cli/command_dispatch.h"

#include <exception>

namespace korvalen::cli {
namespace {

Error reportFailure(const CommandTree& tree, const CLI::App& command,
                    Error failure, const OutputStreams& streams) {
  streams.err << "Error: " << failure.message() << "\n";
  if (tree.showsUsageOnFailure(command)) {
    streams.err << tree.usage(command) << "\n";
  }
  return failure;
}

// Turns anything an action throws into an error value: actions return
// their failures, so an exception here means a library gave up (for
// example, memory ran out) and the process should still end in the
// ordinary way.
Error runAction(const CommandAction& action) {
  try {
    return action();
  } catch (const std::exception& failure) {
    return errorf("unexpected failure: {}", failure.what());
  }
}

}  // namespace

Error dispatchCommandLine(CommandTree& tree, int argc, const char* const* argv,
                          const OutputStreams& streams) {
  try {
    tree.root().parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    streams.out << tree.help(selectedCommand(tree.root()));
    return Error();
  } catch (const CLI::CallForAllHelp&) {
    streams.out << tree.help(selectedCommand(tree.root()));
    return Error();
  } catch (const CLI::ParseError& failure) {
    return reportFailure(tree, selectedCommand(tree.root()),
                         makeError(failure.what()), streams);
  }
  const CLI::App& command = selectedCommand(tree.root());
  const CommandAction* action = tree.actionOf(command);
  if (action == nullptr) {
    streams.out << tree.help(command);
    return Error();
  }
  tree.runPreRunHooks();
  Error failure = runAction(*action);
  if (failure) return reportFailure(tree, command, failure, streams);
  return Error();
}

}  // namespace korvalen::cli
