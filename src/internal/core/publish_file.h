// Putting a finished file in place without replacing anything.
//
// An output directory may be shared: another run of the tool, or another
// user, may already have something (a file, a link) at the name a run
// wants. A finished file is therefore moved to its name only when the name
// is free, atomically, and never through a symbolic link.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace korvalen {

// Gives the file at `from` the name `to` unless something is at `to`
// already, a dangling link included: then nothing changes and the result
// is "rename <from> <to>: file exists", a SystemError with EEXIST. Uses
// renameat2 with RENAME_NOREPLACE, and where the file system refuses that
// flag, moveByLink.
Error renameNoReplace(const std::string& from, const std::string& to);

// The fallback of renameNoReplace for regular files: a hard link at `to`
// (which fails when the name is taken), then the removal of `from`.
Error moveByLink(const std::string& from, const std::string& to);

// Moves the file at `from` into `dir` as "<stem><extension>", or, when that
// name is taken, as "<stem>_2<extension>", "<stem>_3<extension>" and so on,
// and returns the path it got.
Expected<std::string> publishUnderFreeName(const std::string& from,
                                           const std::string& dir,
                                           std::string_view stem,
                                           std::string_view extension);

}  // namespace korvalen
