// Writing a small file in one go, and creating a file that must be new.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "core/error.h"
#include "core/unique_fd.h"

namespace korvalen {

// Writes all of `content` to `fd`, going on after partial writes and
// interruptions; a failure reads "write <path>: <reason>".
Error writeAll(int fd, const std::string& path, std::string_view content);

// Creates or truncates `path` with `mode` (before the umask) and writes
// `content` into it. A symbolic link at `path` is not followed: the write
// fails ("too many levels of symbolic links") and the link's target stays
// as it is. A failure to close is reported too: on some file systems a
// full disk only shows up there.
Error writeWholeFile(const std::string& path, std::string_view content,
                     mode_t mode);

// Creates `path` for writing with `mode` (before the umask). Anything at
// `path` already, a link (even a dangling one) included, fails it with
// "open <path>: file exists": nothing is ever written through a link or
// into a file that someone else made.
Expected<UniqueFd> createNewFile(const std::string& path, mode_t mode);

}  // namespace korvalen
