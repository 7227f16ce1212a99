// Reading the process environment through a replaceable function, so that
// configuration defaults and the flag overlay can be tested with a table.
#pragma once

#include <functional>
#include <string>

namespace korvalen {

// The value of an environment variable, or the empty text when it is unset.
// Every variable this tool reads treats the empty text as unset, so the two
// need not be told apart.
using EnvironmentLookup = std::function<std::string(const std::string& name)>;

// Reads the environment of the running process.
EnvironmentLookup processEnvironment();

// Where local temporary files go: TMPDIR when it is set, else "/tmp".
std::string temporaryDirectory(const EnvironmentLookup& environment);

}  // namespace korvalen
