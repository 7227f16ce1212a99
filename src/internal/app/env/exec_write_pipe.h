// Feeding a caller's stream to a command in a container.
#pragma once

#include <functional>
#include <string>

#include "core/context.h"
#include "core/error.h"
#include "core/io.h"
#include "env/environment_backend.h"
#include "env/exec_call.h"
#include "exec/command_runner.h"

namespace korvalen {

// Reads all of `input`, then runs `program` with the call `prepare` gives
// (which attaches standard input) under `ctx`, its secret lines first and
// `input` after them. Holds the whole input in memory before the command
// starts. The command's output is read and dropped, so that it never blocks
// on a full pipe.
CommandWait execWritePipeWith(
    const CommandRunner& runner, const Context& ctx, const std::string& program,
    Reader& input, const std::function<Expected<ExecCall>()>& prepare);

}  // namespace korvalen
