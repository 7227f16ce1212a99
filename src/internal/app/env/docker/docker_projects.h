// The Docker Compose projects on this machine that hold Korvalen.
#pragma once

#include <string>
#include <vector>

#include "core/error.h"
#include "exec/command_runner.h"

namespace korvalen {

// The projects that `docker compose ls` shows and whose `ps -a` output
// mentions korvalen, sorted and without repeats. A project whose listing
// fails is left out; only a failing `compose ls` is an error.
Expected<std::vector<std::string>> listDockerProjects(
    const CommandRunner& runner);

}  // namespace korvalen
