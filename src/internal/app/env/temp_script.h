// The local copy of a script that is about to be copied into a container.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace korvalen {

// The name prefix of scripts run on the deployment's behalf.
inline constexpr std::string_view kTempScriptPrefix = "korvalenops_script_";

// Writes `script` to a new file "<prefix>*.py" in `tempDir`
// (temporaryDirectory of the tool's environment), the asterisk a random
// suffix, and returns its path. On failure nothing is left behind.
Expected<std::string> writeTempScript(
    const std::string& tempDir, const std::string& script,
    std::string_view prefix = kTempScriptPrefix);

// Removes the file; a failure is logged at debug level, being of little
// consequence in a temporary directory.
void removeTempScript(const std::string& path);

}  // namespace korvalen
