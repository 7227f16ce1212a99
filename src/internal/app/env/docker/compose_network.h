// The Compose network a benchmark container joins.
#pragma once

#include <string>
#include <vector>

namespace korvalen {

// PROJECT_default when present (the network Compose gives every service),
// else the smallest name in byte order; empty for no names.
std::string pickComposeNetwork(const std::string& project,
                               const std::vector<std::string>& names);

}  // namespace korvalen
