// Running commands in the service's pods and copying files in and out.
//
// Exec into a service never passes -c, so the pod's default container runs
// the command; a replica names its container. A failed pod lookup is
// returned as it is, and no exec or cp runs.
#include <chrono>

#include "env/exec_write_pipe.h"
#include "env/kubernetes/kubernetes_backend.h"

namespace korvalen {
namespace {

using namespace std::chrono_literals;

// A bounded copy's pod lookup has a limit of its own: the caller's limit
// is meant for the copy, which may move a large file. A copy without a
// limit looks its pod up without one too.
constexpr Duration kCopyLookupLimit = 60s;

// A bounded copy of 900 s, or of only 5 s, gives its lookup 60 s; kNoLimit alone passes through
// unchanged, so an unbounded copy looks its pod up without a limit too.
Duration copyLookupLimit(Duration copyLimit) {
  return copyLimit == kNoLimit ? kNoLimit : kCopyLookupLimit;
}

// Only the error member is set and the first three are left default-built, so the caller gets the
// lookup failure inside the pipe with no kubectl started.
CommandPipe failedPodPipe(const Error& err) {
  return CommandPipe{{}, {}, {}, err};
}

// The program name goes to the runner separately, so the vector starts at the subcommand. The "--"
// ends kubectl's own options, so the command's flags reach the container untouched: pod db-0 with
// {"ls", "/logs"} gives exec -n <ns> db-0 -c <container> -- ls /logs.
KubectlArguments replicaExecArgs(const std::string& ns, const Replica& replica,
                                 const Command& command) {
  KubectlArguments args{"exec", "-n", ns, replica.pod, "-c", replica.container,
                        "--"};
  args.insert(args.end(), command.begin(), command.end());
  return args;
}

}  // namespace

// The lookup's Expected goes into execCall unopened, so a failed lookup comes back as a failed
// call and no exec runs. The lookup gets the same limit as the exec: with 42 s, both the pod query
// and the exec are given 42 s.
CommandOutput KubernetesBackend::exec(const Context& ctx, Duration limit,
                                      const std::string& service,
                                      const Command& command,
                                      const ExecOptions& options) {
  Expected<KubectlExec> call =
      execCall(podForService(ctx, limit, service), command, options);
  if (!call) return CommandOutput{"", call.error()};
  // call->input is the standard input execCall prepared. With secrets in the options it holds
  // their values, one secret giving its value plus a newline, and the arguments gain -i, so the
  // values stay off the command line.
  return runner_.runCommandContext(ctx, limit, "kubectl", call->args,
                                   call->input);
}

SeparateOutput KubernetesBackend::execSeparate(const Context& ctx,
                                               Duration limit,
                                               const std::string& service,
                                               const Command& command,
                                               const ExecOptions& options) {
  Expected<KubectlExec> call =
      execCall(podForService(ctx, limit, service), command, options);
  if (!call) return SeparateOutput{"", "", call.error()};
  return runner_.runCommandSeparateContext(ctx, limit, "kubectl", call->args,
                                           call->input);
}

// There is no lookup and there are no options: the replica already names its pod and container, so
// the exec is the only kubectl call, with no user switch, environment or standard input.
CommandOutput KubernetesBackend::execReplica(const Context& ctx, Duration limit,
                                             const Replica& replica,
                                             const Command& command) {
  return runner_.runCommandContext(
      ctx, limit, "kubectl", replicaExecArgs(namespace_, replica, command));
}

SeparateOutput KubernetesBackend::execReplicaSeparate(const Context& ctx,
                                                      Duration limit,
                                                      const Replica& replica,
                                                      const Command& command) {
  return runner_.runCommandSeparateContext(
      ctx, limit, "kubectl", replicaExecArgs(namespace_, replica, command));
}

// Both the lookup and the streamed command run with kNoLimit.
CommandOutput KubernetesBackend::execStream(const Context& ctx,
                                            const std::string& service,
                                            const Command& command,
                                            const ExecOptions& options) {
  Expected<KubectlExec> call =
      execCall(podForService(ctx, kNoLimit, service), command, options);
  if (!call) return CommandOutput{"", call.error()};
  return runner_.runCommandWithStreamContext(ctx, kNoLimit, "kubectl",
                                             call->args, call->input);
}

// A failed lookup becomes a pipe carrying only the error, because this method hands back a
// CommandPipe rather than an output.
CommandPipe KubernetesBackend::execStreamPipe(const Context& ctx,
                                              const std::string& service,
                                              const Command& command,
                                              const ExecOptions& options) {
  Expected<KubectlExec> call =
      execCall(podForService(ctx, kNoLimit, service), command, options);
  if (!call) return failedPodPipe(call.error());
  return runner_.runCommandPipeContext(ctx, kNoLimit, "kubectl", call->args,
                                       call->input);
}

// The lookup and the argument building run inside the lambda when execWritePipeWith calls it, and
// the lambda captures ctx, service, command and options by reference. The final true asks for an
// exec with standard input: -i, with the secret values written ahead of the reader's data.
CommandWait KubernetesBackend::execWritePipe(const Context& ctx,
                                             const std::string& service,
                                             const Command& command,
                                             const ExecOptions& options,
                                             Reader& input) {
  return execWritePipeWith(runner_, ctx, "kubectl", input, [&] {
    return execCall(podForService(ctx, kNoLimit, service), command, options,
                    true);
  });
}

// Only the copy's error is returned and its output is dropped. inPod builds the pod side as
// <namespace>/<pod>:<path>, for example kv/database-0:/logs.
Error KubernetesBackend::copyFrom(const Context& ctx, Duration limit,
                                  const std::string& service,
                                  const std::string& containerPath,
                                  const std::string& localPath) {
  Expected<std::string> pod =
      podForService(ctx, copyLookupLimit(limit), service);
  if (!pod) return pod.error();
  return runner_
      .runCommandContext(ctx, limit, "kubectl",
                         {"cp", inPod(*pod, containerPath), localPath})
      .error;
}

Error KubernetesBackend::copyTo(const Context& ctx, Duration limit,
                                const std::string& service,
                                const std::string& localPath,
                                const std::string& containerPath) {
  Expected<std::string> pod =
      podForService(ctx, copyLookupLimit(limit), service);
  if (!pod) return pod.error();
  return runner_
      .runCommandContext(ctx, limit, "kubectl",
                         {"cp", localPath, inPod(*pod, containerPath)})
      .error;
}

}  // namespace korvalen
