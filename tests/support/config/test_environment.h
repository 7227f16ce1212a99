// The tool's environment (its variables) as tests give it.
#pragma once

#include <map>
#include <string>

#include "config/environment_lookup.h"

namespace korvalen::testing {

// An environment that holds exactly `variables`; every other name reads
// as unset (empty).
EnvironmentLookup environmentOf(
    std::map<std::string, std::string> variables = {});

}  // namespace korvalen::testing
