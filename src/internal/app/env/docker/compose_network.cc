/*
 * Chooses a project's network from a list of names: the project's default network when listed,
 * otherwise the smallest name.
 */
#include "env/docker/compose_network.h"

#include <algorithm>

namespace korvalen {

std::string pickComposeNetwork(const std::string& project,
                               const std::vector<std::string>& names) {
  if (names.empty()) return "";
  const std::string defaultNetwork = project + "_default";
  if (std::find(names.begin(), names.end(), defaultNetwork) != names.end()) {
    return defaultNetwork;
  }
  // min_element makes the choice independent of listing order, so {"x","a"} gives "a". The empty
  // check above keeps it from dereferencing end().
  return *std::min_element(names.begin(), names.end());
}

}  // namespace korvalen
