// Feeding a caller's stream to a command in a container.
#include "env/exec_write_pipe.h"

#include <memory>

#include "core/read_to_end.h"

namespace korvalen {
namespace {

// Nobody asked for the output of a command fed on standard input; reading
// (and dropping) it keeps the command from blocking on a full pipe.
Error drainAndWait(CommandPipe& pipe) {
  Error readError = discardToEnd(*pipe.reader);
  Error closeError = pipe.reader->close();
  if (Error waitError = pipe.wait()) return waitError;
  if (readError) return wrapError(readError, "failed to read output");
  return closeError;
}

}  // namespace

CommandWait execWritePipeWith(
    const CommandRunner& runner, const Context& ctx, const std::string& program,
    Reader& input, const std::function<Expected<ExecCall>()>& prepare) {
  Expected<std::string> payload = readToEnd(input);
  if (!payload) {
    return CommandWait{
        {}, wrapError(payload.error(), "failed to read the command's input")};
  }
  Expected<ExecCall> call = prepare();
  if (!call) return CommandWait{{}, call.error()};
  // Secret lines come first: the prologue reads them before the command
  // sees the rest of its standard input.
  const std::string stdinText = call->input.value_or("") + *payload;
  auto pipe = std::make_shared<CommandPipe>(runner.runCommandPipeContext(
      ctx, kNoLimit, program, call->args, stdinText));
  if (pipe->error) return CommandWait{{}, pipe->error};
  return CommandWait{[pipe] { return drainAndWait(*pipe); }, Error()};
}

}  // namespace korvalen
