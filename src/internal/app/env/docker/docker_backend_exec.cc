// Running commands in the project's containers.
#include <memory>

#include "core/read_to_end.h"
#include "env/docker/docker_backend.h"

namespace korvalen {
namespace {

// A command that fails before it starts, in the shape of each operation.
CommandPipe failedPipe(const Error& err) {
  return CommandPipe{{}, {}, {}, err};
}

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

CommandOutput DockerBackend::exec(const std::string& service,
                                  const Command& command,
                                  const ExecOptions& options) {
  Expected<DockerExec> call = execCall(service, command, options);
  if (!call) return CommandOutput{"", call.error()};
  return runner_.runCommand("docker", call->args, call->input);
}

CommandOutput DockerBackend::execStream(const std::string& service,
                                        const Command& command,
                                        const ExecOptions& options) {
  Expected<DockerExec> call = execCall(service, command, options);
  if (!call) return CommandOutput{"", call.error()};
  return runner_.runCommandWithStream("docker", call->args, call->input);
}

CommandPipe DockerBackend::execStreamPipe(const std::string& service,
                                          const Command& command,
                                          const ExecOptions& options) {
  Expected<DockerExec> call = execCall(service, command, options);
  if (!call) return failedPipe(call.error());
  return runner_.runCommandPipe("docker", call->args, call->input);
}

CommandWait DockerBackend::execWritePipe(const std::string& service,
                                         const Command& command,
                                         const ExecOptions& options,
                                         Reader& input) {
  Expected<std::string> payload = readToEnd(input);
  if (!payload) {
    return CommandWait{
        {}, wrapError(payload.error(), "failed to read the command's input")};
  }
  Expected<DockerExec> call = execCall(service, command, options, true);
  if (!call) return CommandWait{{}, call.error()};
  // Secret lines come first: the prologue reads them before the command
  // sees the rest of its standard input.
  const std::string stdinText = call->input.value_or("") + *payload;
  auto pipe = std::make_shared<CommandPipe>(
      runner_.runCommandPipe("docker", call->args, stdinText));
  if (pipe->error) return CommandWait{{}, pipe->error};
  return CommandWait{[pipe] { return drainAndWait(*pipe); }, Error()};
}

CommandOutput DockerBackend::execContext(const Context& ctx, Duration limit,
                                         const std::string& service,
                                         const Command& command,
                                         const ExecOptions& options) {
  Expected<DockerExec> call = execCall(service, command, options);
  if (!call) return CommandOutput{"", call.error()};
  return runner_.runCommandContext(ctx, limit, "docker", call->args,
                                   call->input);
}

SeparateOutput DockerBackend::execSeparateContext(const Context& ctx,
                                                  Duration limit,
                                                  const std::string& service,
                                                  const Command& command,
                                                  const ExecOptions& options) {
  Expected<DockerExec> call = execCall(service, command, options);
  if (!call) return SeparateOutput{"", "", call.error()};
  return runner_.runCommandSeparateContext(ctx, limit, "docker", call->args,
                                           call->input);
}

// A replica is addressed by its engine name, so no project prefix.
CommandOutput DockerBackend::execReplica(const Context& ctx, Duration limit,
                                         const Replica& replica,
                                         const Command& command) {
  Arguments args{"exec", replica.container};
  args.insert(args.end(), command.begin(), command.end());
  return runner_.runCommandContext(ctx, limit, "docker", args);
}

SeparateOutput DockerBackend::execReplicaSeparate(const Context& ctx,
                                                  Duration limit,
                                                  const Replica& replica,
                                                  const Command& command) {
  Arguments args{"exec", replica.container};
  args.insert(args.end(), command.begin(), command.end());
  return runner_.runCommandSeparateContext(ctx, limit, "docker", args);
}

}  // namespace korvalen
