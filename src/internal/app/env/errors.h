// Failures that callers recognise by identity (isError), wherever they sit
// in a chain of wrapped errors.
#pragma once

#include "core/error.h"

namespace korvalen {

// "environment not found": the backend's tool works, but no Korvalen
// deployment of that kind exists.
const Error& errEnvironmentNotFound();

// "CLI not available": the backend's command-line tool is missing or does
// not run.
const Error& errCLINotAvailable();

}  // namespace korvalen
