// The operations that hand a command's output over as a reader.
#include <fmt/format.h>

#include "core/log.h"
#include "core/signals.h"
#include "exec/command_executor.h"
#include "exec/command_text.h"
#include "exec/pipe_error.h"
#include "exec/pipe_run.h"
#include "exec/timeout_error.h"

namespace korvalen {
namespace {

// kNoLimit prints as "none" in the debug line. Any other duration goes through formatDuration.
std::string limitText(Duration limit) {
  return limit == kNoLimit ? "none" : formatDuration(limit);
}

}  // namespace

CommandPipe CommandExecutor::runCommandPipe(
    const std::string& name, const std::vector<std::string>& args,
    const CommandInput& input) const {
  log::debug(fmt::format("exec pipe: {} {}", name, joinArgs(args)));
  // In order: the context, an empty Canceler because no timeout is made here, false so that
  // standard error stays out of the reader's stream, withStderr to shape the error, and the output
  // limit.
  PipeRunSetup setup{interruptionContext(), Canceler(), false, withStderr,
                     outputLimit_};
  return startPipeRun(name, args, input, std::move(setup));
}

CommandPipe CommandExecutor::runCommandPipeContext(
    const Context& ctx, Duration limit, const std::string& name,
    const std::vector<std::string>& args, const CommandInput& input) const {
  auto [limited, release] = withTimeout(ctx, limit);
  log::debug(fmt::format("exec pipe (timeout {}): {} {}", limitText(limit),
                         name, joinArgs(args)));
  // limited is copied through an init-capture because, before C++20, a structured binding cannot
  // be captured directly. A passed deadline yields the timeout error as it is. Any other failure
  // gets the standard error text appended.
  auto shape = [limited = limited, limit](const Error& runError,
                                          const std::string& stderrText) {
    Error timedOut = timeoutIfDeadlinePassed(runError, limited, limit);
    return isTimeoutError(timedOut) ? timedOut
                                    : withStderr(runError, stderrText);
  };
  // release moves into the setup, so the limited context's deadline lasts as long as the pipe run
  // and not just this call.
  PipeRunSetup setup{limited, std::move(release), false, shape, outputLimit_};
  return startPipeRun(name, args, input, std::move(setup));
}

CommandPipe CommandExecutor::runCommandCombinedPipeContext(
    const Context& ctx, Duration limit, const std::string& name,
    const std::vector<std::string>& args, const CommandInput& input) const {
  auto [limited, release] = withTimeout(ctx, limit);
  log::debug(fmt::format("exec combined pipe (timeout {}): {} {}",
                         limitText(limit), name, joinArgs(args)));
  // Standard error is part of the stream, so nothing is appended.
  auto shape = [limited = limited, limit](const Error& runError,
                                          const std::string&) {
    return timeoutIfDeadlinePassed(runError, limited, limit);
  };
  // true puts standard error into the reader's stream, which is why the shape function ignores
  // stderrText.
  PipeRunSetup setup{limited, std::move(release), true, shape, outputLimit_};
  return startPipeRun(name, args, input, std::move(setup));
}

}  // namespace korvalen
