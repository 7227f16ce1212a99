// Running commands in the service's pods and copying files in and out.
//
// Exec into a service never passes -c, so the pod's default container runs
// the command; a replica names its container. A failed pod lookup is
// returned as it is, and no exec or cp runs.
#include <chrono>
#include <memory>

#include "core/read_to_end.h"
#include "env/kubernetes/kubernetes_backend.h"

namespace korvalen {
namespace {

using namespace std::chrono_literals;

// The bounded copy's pod lookup has a limit of its own: the caller's limit
// is meant for the copy, which may move a large file.
constexpr Duration kCopyLookupLimit = 60s;

CommandPipe failedPodPipe(const Error& err) {
  return CommandPipe{{}, {}, {}, err};
}

// Nobody asked for the output of a command fed on standard input; reading
// it keeps the command from blocking on a full pipe.
Error drainPodCommand(CommandPipe& pipe) {
  Expected<std::string> ignored = readToEnd(*pipe.reader);
  Error closeError = pipe.reader->close();
  if (Error waitError = pipe.wait()) return waitError;
  if (!ignored) return wrapError(ignored.error(), "failed to read output");
  return closeError;
}

KubectlArguments replicaExecArgs(const std::string& ns, const Replica& replica,
                                 const Command& command) {
  KubectlArguments args{"exec", "-n", ns, replica.pod, "-c", replica.container,
                        "--"};
  args.insert(args.end(), command.begin(), command.end());
  return args;
}

}  // namespace

CommandOutput KubernetesBackend::exec(const std::string& service,
                                      const Command& command,
                                      const ExecOptions& options) {
  Expected<KubectlExec> call =
      execCall(podForService(service), command, options);
  if (!call) return CommandOutput{"", call.error()};
  return runner_.runCommand("kubectl", call->args, call->input);
}

CommandOutput KubernetesBackend::execStream(const std::string& service,
                                            const Command& command,
                                            const ExecOptions& options) {
  Expected<KubectlExec> call =
      execCall(podForService(service), command, options);
  if (!call) return CommandOutput{"", call.error()};
  return runner_.runCommandWithStream("kubectl", call->args, call->input);
}

CommandPipe KubernetesBackend::execStreamPipe(const std::string& service,
                                              const Command& command,
                                              const ExecOptions& options) {
  Expected<KubectlExec> call =
      execCall(podForService(service), command, options);
  if (!call) return failedPodPipe(call.error());
  return runner_.runCommandPipe("kubectl", call->args, call->input);
}

CommandWait KubernetesBackend::execWritePipe(const std::string& service,
                                             const Command& command,
                                             const ExecOptions& options,
                                             Reader& input) {
  Expected<std::string> payload = readToEnd(input);
  if (!payload) {
    return CommandWait{
        {}, wrapError(payload.error(), "failed to read the command's input")};
  }
  Expected<KubectlExec> call =
      execCall(podForService(service), command, options, true);
  if (!call) return CommandWait{{}, call.error()};
  // Secret lines come first: the prologue reads them before the command
  // sees the rest of its standard input.
  const std::string stdinText = call->input.value_or("") + *payload;
  auto pipe = std::make_shared<CommandPipe>(
      runner_.runCommandPipe("kubectl", call->args, stdinText));
  if (pipe->error) return CommandWait{{}, pipe->error};
  return CommandWait{[pipe] { return drainPodCommand(*pipe); }, Error()};
}

CommandOutput KubernetesBackend::execContext(const Context& ctx, Duration limit,
                                             const std::string& service,
                                             const Command& command,
                                             const ExecOptions& options) {
  Expected<KubectlExec> call =
      execCall(podForServiceContext(ctx, limit, service), command, options);
  if (!call) return CommandOutput{"", call.error()};
  return runner_.runCommandContext(ctx, limit, "kubectl", call->args,
                                   call->input);
}

SeparateOutput KubernetesBackend::execSeparateContext(
    const Context& ctx, Duration limit, const std::string& service,
    const Command& command, const ExecOptions& options) {
  Expected<KubectlExec> call =
      execCall(podForServiceContext(ctx, limit, service), command, options);
  if (!call) return SeparateOutput{"", "", call.error()};
  return runner_.runCommandSeparateContext(ctx, limit, "kubectl", call->args,
                                           call->input);
}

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

Error KubernetesBackend::copyFrom(const std::string& service,
                                  const std::string& containerPath,
                                  const std::string& localPath) {
  Expected<std::string> pod = podForService(service);
  if (!pod) return pod.error();
  return runner_
      .runCommand("kubectl", {"cp", inPod(*pod, containerPath), localPath})
      .error;
}

Error KubernetesBackend::copyTo(const std::string& service,
                                const std::string& localPath,
                                const std::string& containerPath) {
  Expected<std::string> pod = podForService(service);
  if (!pod) return pod.error();
  return runner_
      .runCommand("kubectl", {"cp", localPath, inPod(*pod, containerPath)})
      .error;
}

Error KubernetesBackend::copyFromContext(const Context& ctx, Duration limit,
                                         const std::string& service,
                                         const std::string& containerPath,
                                         const std::string& localPath) {
  Expected<std::string> pod =
      podForServiceContext(ctx, kCopyLookupLimit, service);
  if (!pod) return pod.error();
  return runner_
      .runCommandContext(ctx, limit, "kubectl",
                         {"cp", inPod(*pod, containerPath), localPath})
      .error;
}

}  // namespace korvalen
