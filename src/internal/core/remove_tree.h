// Removing a directory tree that the tool created.
#pragma once

#include <string>

#include "core/error.h"

namespace korvalen {

// Removes `path` and everything below it without following symbolic links.
// A path that does not exist is success. Removal goes on past an entry
// that cannot be removed, so as little as possible is left behind; the
// first failure is returned, as "<operation> <path>: <errno text>".
Error removeTree(const std::string& path);

}  // namespace korvalen
