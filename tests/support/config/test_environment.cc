/*
 * Captures a copy of the map in a lambda that returns the value for a known name and an empty
 * string for any other name.
 */
#include "support/test_environment.h"

#include <utility>

namespace korvalen::testing {

EnvironmentLookup environmentOf(std::map<std::string, std::string> variables) {
  return [variables = std::move(variables)](const std::string& name) {
    auto found = variables.find(name);
    return found == variables.end() ? std::string() : found->second;
  };
}

}  // namespace korvalen::testing
