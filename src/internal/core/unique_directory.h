// Creating a directory under a name nobody else uses.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace korvalen {

// Creates a new directory in `parent` named `prefix` followed by a random
// decimal number, with `mode` (before the umask), and returns its path.
// A name that is taken is never reused: another number is drawn. Fails
// with "mkdir <path>: <errno text>".
Expected<std::string> makeUniqueDirectory(const std::string& parent,
                                          std::string_view prefix, mode_t mode);

// As above with the numbers drawn from `nextSuffix`, so that tests can
// make names collide.
Expected<std::string> makeUniqueDirectory(
    const std::string& parent, std::string_view prefix, mode_t mode,
    const std::function<std::uint32_t()>& nextSuffix);

}  // namespace korvalen
