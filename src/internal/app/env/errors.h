// Failures that callers recognise by identity (isError), wherever they sit
// in a chain of wrapped errors.
#pragma once

#include <string_view>

#include "core/error.h"

namespace korvalen {

// "environment not found": the backend's tool works, but no Korvalen
// deployment of that kind exists.
const Error& errEnvironmentNotFound();

// "CLI not available": the backend's command-line tool is missing or does
// not run.
const Error& errCLINotAvailable();

// "<prefix>: CLI not available", which is errCLINotAvailable and also keeps
// `startFailure` (why the tool did not run, such as a program not found on
// PATH) in its chain for the operator.
Error cliNotAvailable(std::string_view prefix, const Error& startFailure);

}  // namespace korvalen
