// The files of src/internal/app/scripts, compiled into the tool.
//
// Paths are slash-separated and relative to the embedded root, so every
// file sits below "scripts/" ("scripts/collect_prefect_events.py"). The
// contents are the files' exact bytes as of the build.
#pragma once

#include <string_view>
#include <vector>

#include "core/error.h"

namespace korvalen {

// "file does not exist": the sentinel inside the error of a path that names
// no embedded file, recognised with isError.
const Error& errEmbeddedFileNotFound();

// The content of the embedded file at `path`. Failures: "open %s: file does
// not exist" (wrapping errEmbeddedFileNotFound) for an unknown name, "open
// %s: invalid argument" for a path that is not a clean relative path, and
// "read %s: is a directory" for a directory such as "scripts".
Expected<std::string_view> readEmbeddedFile(std::string_view path);

// The paths of every embedded file, sorted.
std::vector<std::string_view> embeddedFileNames();

}  // namespace korvalen
