// How the executor names a command in its debug log.
#pragma once

#include <string>
#include <vector>

namespace korvalen {

// The arguments joined by single spaces. Never includes the input.
std::string joinArgs(const std::vector<std::string>& args);

}  // namespace korvalen
