// Errors of streams over a command's output.
#pragma once

#include "core/error.h"

namespace korvalen {

// "stream idle timeout": every read of an ExecReadCloser after its idle
// limit passed. A process-wide sentinel, recognised with isError.
const Error& errStreamIdleTimeout();

}  // namespace korvalen
