// Naming the type of a file for messages.
#pragma once

#include <sys/types.h>

#include <string_view>

namespace korvalen {

// "a regular file", "a directory", "a symbolic link", "a named pipe",
// "a socket", "a character device", "a block device", or "a file of an
// unknown type", from the type bits of `mode` (st_mode).
std::string_view fileTypeName(mode_t mode);

}  // namespace korvalen
