// Handing secret variables to a command in a container without putting
// their values into any argument vector.
//
// The argument vector of every process on a machine is readable by every
// user of it (/proc/PID/cmdline), and docker or kubectl pass the command
// line on to further processes. So a secret travels on standard input: the
// command is wrapped in a small sh prologue that reads one line per
// variable, exports it and then execs the original command unchanged:
//
//   sh -c 'IFS= read -r PGPASSWORD; export PGPASSWORD; exec "$@"' sh pg_dump
//
// Only the variable names appear in the arguments. Whatever the command
// itself reads from standard input follows the secret lines.
#pragma once

#include <string>

#include "core/error.h"
#include "env/environment_backend.h"
#include "env/exec_options.h"

namespace korvalen {

// The command wrapped in the prologue for `secrets` (names in ascending
// byte order), or the command unchanged when there are none. Fails for a
// name that is not a shell variable name.
Expected<Command> withSecretPrologue(const EnvironmentVariables& secrets,
                                     const Command& command);

// The prologue's standard input: one newline-terminated line per value, in
// the prologue's order. A value holding a line break or a NUL byte cannot
// travel as one line; the error names the variable, never the value.
Expected<std::string> secretInput(const EnvironmentVariables& secrets);

}  // namespace korvalen
