// Argument vectors of `kubectl exec` into a service's pod.
//
// kubectl has no flags for the user or the environment of an exec, so both
// travel in the command itself: variables through `env`, the user through
// `su -` with the whole command quoted for its shell.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "env/environment_backend.h"
#include "env/exec_call.h"
#include "env/exec_options.h"
#include "exec/command_runner.h"

namespace korvalen {

using KubectlArguments = std::vector<std::string>;

// The words that run `command` with the options' variables and user:
// "env" NAME=VALUE... before the command when there are variables (in
// ascending order of their names), then, with a user, the seven words
// "su" "-" USER "-s" "/bin/sh" "-c" and the quoted command, so that the
// variables apply inside the login shell that `su -` starts. The secret
// variables of `options` are not looked at: see kubectlExec.
Command prepareCommand(const Command& command, const ExecOptions& options);

// A complete `kubectl exec` call: arguments and standard input.
using KubectlExec = ExecCall;

// "exec" ["-i"] "-n" NAMESPACE POD "--" and the words of `command` with
// `options`. Without secret variables it is prepareCommand and no input.
// With them, the prologue of secret_env.h wraps the command inside the
// user's shell (so `su -` does not reset them), "-i" attaches standard
// input and `input` holds the values: no value reaches any argument
// vector, neither here nor in the pod. `attachInput` is for callers that
// append their own input to `input`.
Expected<KubectlExec> kubectlExec(const std::string& ns, const std::string& pod,
                                  const Command& command,
                                  const ExecOptions& options,
                                  bool attachInput = false);

}  // namespace korvalen
