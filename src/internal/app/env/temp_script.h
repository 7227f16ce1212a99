// The local copy of a script that is about to be copied into a container.
#pragma once

#include <string>

#include "core/error.h"

namespace korvalen {

// Writes `script` to a new file "korvalenops_script_*.py" in $TMPDIR (or
// /tmp) and returns its path. On failure nothing is left behind.
Expected<std::string> writeTempScript(const std::string& script);

// Removes the file; a failure is logged at debug level, being of little
// consequence in a temporary directory.
void removeTempScript(const std::string& path);

}  // namespace korvalen
