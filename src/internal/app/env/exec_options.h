// How a command is run inside a service's container.
#pragma once

#include <map>
#include <string>

namespace korvalen {

// Variables by name. std::map keeps the names in ascending byte order,
// which is the order in which backends apply them.
using EnvironmentVariables = std::map<std::string, std::string>;

// Default-constructed options mean: the container's default user and no
// extra variables.
struct ExecOptions {
  // Run as this user; empty means the container's default user.
  std::string user;

  // Extra variables that may be seen by anyone: backends put them into the
  // argument vector of the docker or kubectl process.
  EnvironmentVariables env;

  // Extra variables that carry credentials. The argument vector of every
  // process is readable by every user of the machine (/proc/*/cmdline), so
  // these never go there, nor into a log line or an error text: backends
  // hand their values to the command on standard input (secret_env.h).
  // A name in both maps takes its value from this one.
  EnvironmentVariables secretEnv;
};

}  // namespace korvalen
