// Argument vectors of `docker compose` commands.
#pragma once

#include <string>
#include <vector>

#include "core/error.h"
#include "env/environment_backend.h"
#include "env/exec_call.h"
#include "env/exec_options.h"
#include "exec/command_runner.h"

namespace korvalen {

using Arguments = std::vector<std::string>;

// "compose", then "-p" and the project when there is one, then `rest`.
Arguments composeArgs(const std::string& project, const Arguments& rest);

// The words of `docker compose exec` for a command without secrets:
// "exec" "-T" ["-u" USER] ["-e" NAME=VALUE]... SERVICE COMMAND..., behind
// the project prefix. Variables come in ascending order of their names.
// `attachInput` adds "-i" after "exec", for commands fed on standard input.
// The secret variables of `options` are not looked at: see dockerExec.
Arguments buildExecArgs(const std::string& project, const std::string& service,
                        const Command& command, const ExecOptions& options,
                        bool attachInput = false);

// A complete `docker compose exec` call: arguments and standard input.
using DockerExec = ExecCall;

// The call for `command` with all of `options`. Without secret variables
// it is buildExecArgs and no input. With them, the command is wrapped in
// the prologue of secret_env.h, "-i" attaches standard input and `input`
// holds the values, so that no value reaches the argument vector.
// `attachInput` is for callers that append their own input to `input`.
Expected<DockerExec> dockerExec(const std::string& project,
                                const std::string& service,
                                const Command& command,
                                const ExecOptions& options,
                                bool attachInput = false);

}  // namespace korvalen
