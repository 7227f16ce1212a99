// A command in a container as the platform tool runs it.
#pragma once

#include <string>
#include <vector>

#include "exec/command_runner.h"

namespace korvalen {

// The docker or kubectl argument vector and what goes to its standard input
// first (the secret variables' lines, env/secret_env.h).
struct ExecCall {
  std::vector<std::string> args;
  CommandInput input;
};

}  // namespace korvalen
