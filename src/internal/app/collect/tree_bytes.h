// How much a bundle tree holds, for the bytes each collector added.
#pragma once

#include <cstdint>
#include <string>

#include "core/error.h"

namespace korvalen {

// The sum of the sizes of the regular files under `dir` (links are not
// followed, other special files count nothing).
Expected<std::int64_t> treeBytes(const std::string& dir);

}  // namespace korvalen
