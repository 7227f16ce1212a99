// The operations that collect a command's output in memory.
#include "exec/command_executor.h"

#include "core/signals.h"
#include "core/text_trim.h"
#include "exec/collected_run.h"
#include "exec/timeout_error.h"

namespace korvalen {

CommandOutput CommandExecutor::runCommand(const std::string& name,
                                          const std::vector<std::string>& args,
                                          const CommandInput& input) const {
  CollectedRun run = collectRun(interruptionContext(), name, args, input,
                                Capture::Combined, outputLimit_);
  return CommandOutput{trimSpace(run.stdoutText), run.error,
                       run.stdoutTruncation};
}

Error CommandExecutor::runCommandQuiet(const std::string& name,
                                       const std::vector<std::string>& args,
                                       const CommandInput& input) const {
  return collectRun(interruptionContext(), name, args, input, Capture::Discard,
                    outputLimit_)
      .error;
}

CommandOutput CommandExecutor::runCommandContext(
    const Context& ctx, Duration limit, const std::string& name,
    const std::vector<std::string>& args, const CommandInput& input) const {
  auto [limited, release] = withTimeout(ctx, limit);
  CollectedRun run =
      collectRun(limited, name, args, input, Capture::Combined, outputLimit_);
  return CommandOutput{trimSpace(run.stdoutText),
                       timeoutIfDeadlinePassed(run.error, limited, limit),
                       run.stdoutTruncation};
}

SeparateOutput CommandExecutor::runCommandSeparateContext(
    const Context& ctx, Duration limit, const std::string& name,
    const std::vector<std::string>& args, const CommandInput& input) const {
  auto [limited, release] = withTimeout(ctx, limit);
  CollectedRun run =
      collectRun(limited, name, args, input, Capture::Separate, outputLimit_);
  return SeparateOutput{trimSpace(run.stdoutText), trimSpace(run.stderrText),
                        timeoutIfDeadlinePassed(run.error, limited, limit),
                        run.stdoutTruncation, run.stderrTruncation};
}

}  // namespace korvalen
