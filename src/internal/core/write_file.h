// Writing a small file in one go.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "core/error.h"

namespace korvalen {

// Creates or truncates `path` with `mode` (before the umask) and writes
// `content` into it. A failure to close is reported too: on some file
// systems a full disk only shows up there.
Error writeWholeFile(const std::string& path, std::string_view content,
                     mode_t mode);

}  // namespace korvalen
