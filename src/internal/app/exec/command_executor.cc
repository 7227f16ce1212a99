// The operations that collect a command's output in memory.
#include "exec/command_executor.h"

#include "core/signals.h"
#include "exec/collected_run.h"
#include "exec/stderr_line_error.h"
#include "exec/timeout_error.h"

namespace korvalen {
namespace {

// Trimmed where it lies and handed over: a copy of an output of up to the
// output limit would hold it twice at once.
std::string trimmedInPlace(std::string& text) {
  // The same six characters that isspace accepts in the C locale.
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const std::size_t last = text.find_last_not_of(kSpace);
  // Empty or all-blank text has no non-space character: "\n\n" becomes "".
  if (last == std::string::npos) {
    text.clear();
    return std::move(text);
  }
  // The tail is cut first, then the head. find_first_not_of cannot return npos here, since a
  // non-space exists at last. For example, "  ok\n" becomes "  ok", then "ok".
  text.erase(last + 1);
  text.erase(0, text.find_first_not_of(kSpace));
  // Moves out of the caller's string, so the caller must read that string before this call and not
  // after.
  return std::move(text);
}

}  // namespace

CommandOutput CommandExecutor::runCommand(const std::string& name,
                                          const std::vector<std::string>& args,
                                          const CommandInput& input) const {
  CollectedRun run = collectRun(interruptionContext(), name, args, input,
                                Capture::Combined, outputLimit_);
  // Computed before trimmedInPlace below moves the text out. It sees the whole untrimmed combined
  // text.
  Error failure = withStderrLine(run.error, name, run.stdoutText);
  return CommandOutput{trimmedInPlace(run.stdoutText), failure,
                       run.stdoutTruncation};
}

Error CommandExecutor::runCommandQuiet(const std::string& name,
                                       const std::vector<std::string>& args,
                                       const CommandInput& input) const {
  // Nothing is captured, so only the way the command ended is returned.
  return collectRun(interruptionContext(), name, args, input, Capture::Discard,
                    outputLimit_)
      .error;
}

CommandOutput CommandExecutor::runCommandContext(
    const Context& ctx, Duration limit, const std::string& name,
    const std::vector<std::string>& args, const CommandInput& input) const {
  // release lives until the end of the function, past collectRun and the error shaping that reads
  // limited.
  auto [limited, release] = withTimeout(ctx, limit);
  CollectedRun run =
      collectRun(limited, name, args, input, Capture::Combined, outputLimit_);
  // The tests show the message names this call's limit even when a shorter deadline of the
  // caller's ended the run.
  Error failure = withStderrLine(
      timeoutIfDeadlinePassed(run.error, limited, limit), name, run.stdoutText);
  return CommandOutput{trimmedInPlace(run.stdoutText), failure,
                       run.stdoutTruncation};
}

SeparateOutput CommandExecutor::runCommandSeparateContext(
    const Context& ctx, Duration limit, const std::string& name,
    const std::vector<std::string>& args, const CommandInput& input) const {
  auto [limited, release] = withTimeout(ctx, limit);
  CollectedRun run =
      collectRun(limited, name, args, input, Capture::Separate, outputLimit_);
  // Separate capture leaves standard error out of stdoutText, so stderrText is what goes into the
  // failure.
  Error failure = withStderrLine(
      timeoutIfDeadlinePassed(run.error, limited, limit), name, run.stderrText);
  // Each call trims and moves out a different string, so the unspecified order of the two calls
  // does not matter. failure was already computed.
  return SeparateOutput{trimmedInPlace(run.stdoutText),
                        trimmedInPlace(run.stderrText), failure,
                        run.stdoutTruncation, run.stderrTruncation};
}

}  // namespace korvalen
