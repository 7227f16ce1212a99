// Running commands in the project's containers.
#include "env/docker/docker_backend.h"
#include "env/exec_write_pipe.h"

namespace korvalen {
namespace {

// A command that fails before it starts, in the shape of each operation.
CommandPipe failedPipe(const Error& err) {
  // Only the error is set. The three leading members stay empty, so no process is started.
  return CommandPipe{{}, {}, {}, err};
}

// A replica is addressed by its engine name, so no project prefix.
Arguments replicaExecArgs(const Replica& replica, const Command& command) {
  // Plain `docker exec CONTAINER COMMAND...` is used, not compose, with no ExecOptions and no
  // input.
  Arguments args{"exec", replica.container};
  args.insert(args.end(), command.begin(), command.end());
  return args;
}

}  // namespace

CommandOutput DockerBackend::exec(const Context& ctx, Duration limit,
                                  const std::string& service,
                                  const Command& command,
                                  const ExecOptions& options) {
  // A failure to build the call is returned as an empty output with its error, before any docker
  // process runs.
  Expected<DockerExec> call = execCall(service, command, options);
  if (!call) return CommandOutput{"", call.error()};
  // The runner applies both ctx and limit, and call->input is passed along with the arguments.
  return runner_.runCommandContext(ctx, limit, "docker", call->args,
                                   call->input);
}

SeparateOutput DockerBackend::execSeparate(const Context& ctx, Duration limit,
                                           const std::string& service,
                                           const Command& command,
                                           const ExecOptions& options) {
  Expected<DockerExec> call = execCall(service, command, options);
  // Same as exec, but stdout and stderr come back apart. A build failure leaves both empty.
  if (!call) return SeparateOutput{"", "", call.error()};
  return runner_.runCommandSeparateContext(ctx, limit, "docker", call->args,
                                           call->input);
}

CommandOutput DockerBackend::execReplica(const Context& ctx, Duration limit,
                                         const Replica& replica,
                                         const Command& command) {
  // Replica calls skip execCall, so no options or input apply, and the container name is used as
  // given.
  return runner_.runCommandContext(ctx, limit, "docker",
                                   replicaExecArgs(replica, command));
}

SeparateOutput DockerBackend::execReplicaSeparate(const Context& ctx,
                                                  Duration limit,
                                                  const Replica& replica,
                                                  const Command& command) {
  // The separate-stream form of execReplica, with the same arguments.
  return runner_.runCommandSeparateContext(ctx, limit, "docker",
                                           replicaExecArgs(replica, command));
}

CommandOutput DockerBackend::execStream(const Context& ctx,
                                        const std::string& service,
                                        const Command& command,
                                        const ExecOptions& options) {
  Expected<DockerExec> call = execCall(service, command, options);
  if (!call) return CommandOutput{"", call.error()};
  // kNoLimit means no time bound, so only cancelling ctx ends a streamed command.
  return runner_.runCommandWithStreamContext(ctx, kNoLimit, "docker",
                                             call->args, call->input);
}

CommandPipe DockerBackend::execStreamPipe(const Context& ctx,
                                          const std::string& service,
                                          const Command& command,
                                          const ExecOptions& options) {
  Expected<DockerExec> call = execCall(service, command, options);
  // A build failure comes back in pipe form, so callers check pipe.error the same way as for a
  // start failure.
  if (!call) return failedPipe(call.error());
  // As with execStream, the pipe has no time limit of its own.
  return runner_.runCommandPipeContext(ctx, kNoLimit, "docker", call->args,
                                       call->input);
}

CommandWait DockerBackend::execWritePipe(const Context& ctx,
                                         const std::string& service,
                                         const Command& command,
                                         const ExecOptions& options,
                                         Reader& input) {
  // The argument builder is handed over as a callback, and it alone sets attachInput to true. The
  // other service calls keep the default false.
  return execWritePipeWith(runner_, ctx, "docker", input, [&] {
    return execCall(service, command, options, true);
  });
}

}  // namespace korvalen
