// The error of a piped command whose standard error was kept.
#pragma once

#include <string_view>

#include "core/error.h"

namespace korvalen {

// "exit status 2: boom": the run's error followed by its trimmed standard
// error, of which a long one keeps only its end (errorOutputTail), keeping
// the run's error in the chain; the error alone when that text is empty;
// success stays success.
Error withStderr(const Error& runError, std::string_view stderrText);

}  // namespace korvalen
