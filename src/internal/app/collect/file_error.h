// Error values for failed file system calls.
#pragma once

#include <string_view>

#include "core/error.h"
#include "exec/errno_error.h"

namespace korvalen {

// "<operation> <path>: <errnoText>", e.g. "open /x/y: permission denied",
// typed as SystemError.
Error fileError(std::string_view operation, std::string_view path, int errnum);

}  // namespace korvalen
