// Creating a directory with its missing parents.
#pragma once

#include <sys/types.h>

#include <string>

#include "core/error.h"

namespace korvalen {

// Creates `path` and any missing parent with `mode` (before the umask).
// An existing directory is success; an existing file of another kind
// fails with "mkdir <path>: not a directory".
Error makeDirectories(const std::string& path, mode_t mode);

}  // namespace korvalen
