// Error values for failed file system calls.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace korvalen {

// The system's description of errnum, starting in lower case like every
// error text of the tool ("no space left on device").
std::string errnoText(int errnum);

// "<operation> <path>: <errnoText>", e.g. "open /x/y: permission denied".
Error fileError(std::string_view operation, std::string_view path, int errnum);

}  // namespace korvalen
