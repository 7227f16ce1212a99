// The line of a failed command's output that best explains the failure.
#pragma once

#include <string>
#include <string_view>

namespace korvalen {

// Of the trimmed non-empty lines, the last whose lower-case form contains
// "error", else the last one; empty for an output without text. Used in
// the failure messages of the benchmark runs and of the telemetry export.
std::string commandErrorLine(std::string_view output);

}  // namespace korvalen
