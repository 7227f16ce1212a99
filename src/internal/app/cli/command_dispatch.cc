#include "cli/command_dispatch.h"

#include <exception>
#include <string>

#include "cli/exit_status.h"
#include "cli/operator_hints.h"
#include "core/control_escape.h"
#include "core/signals.h"

namespace korvalen::cli {
namespace {

// The failure may quote a deployment's output, so its control characters
// are escaped before they reach the terminal.
Error reportFailure(const CommandTree& tree, const CLI::App& command,
                    Error failure, const OutputStreams& streams) {
  // A command that chose its exit status has said what it had to.
  if (const auto* chosen = findError<ExitStatusError>(failure);
      chosen != nullptr && chosen->quiet()) {
    return failure;
  }
  streams.err << "Error: " << escapeControlCharacters(failure.message())
              << "\n";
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

// A stop signal cancels the command's work, which then fails for no fault
// of the deployment ("no Korvalen environment found" after its docker was
// killed), or even succeeds with half an answer. Either way the operator
// asked it to stop, so that is what it reports. A failure that already says
// so (the bundle run's "bundle collection interrupted: context canceled")
// is kept; one that only carries the cancellation deep in its causes (a
// probe's command killed by it, under "environment detection errors")
// does not say so.
bool saysItWasStopped(const Error& result) {
  return isError(result, errContextCanceled()) &&
         result.message().ends_with(errContextCanceled().message());
}

Error interruptedCommand(const CommandTree& tree, const CLI::App& command,
                         Error result) {
  const Error stopped = interruptionContext().err();
  if (!stopped || saysItWasStopped(result)) return result;
  std::string name = tree.path(command);
  if (const std::size_t space = name.find(' '); space != std::string::npos) {
    name.erase(0, space + 1);  // the words after the program's name
  }
  return wrapError(stopped, name + " interrupted");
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
  Error failure = interruptedCommand(tree, command, runAction(*action));
  if (failure) {
    return reportFailure(tree, command, withOperatorHints(failure), streams);
  }
  return Error();
}

}  // namespace korvalen::cli
