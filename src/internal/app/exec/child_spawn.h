// Starting a program with posix_spawnp.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "core/error.h"
#include "exec/child_process.h"

namespace korvalen {

// Starts name with args (argv[0] is name) as the leader of a new process
// group. The program is found with findProgram (absolute PATH entries
// only). A program that cannot be started gives a StartError.
Expected<pid_t> spawnChild(const std::string& name,
                           const std::vector<std::string>& args,
                           const ChildStdio& stdio);

}  // namespace korvalen
