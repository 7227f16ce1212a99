// Runs the korvalen-collect executable under test as an operator would.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "support/run_process.h"

namespace korvalen::testing {

ProcessResult runKorvalen(const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env = {},
                          const std::string& workingDir = "");

}  // namespace korvalen::testing
