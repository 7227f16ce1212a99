// Copying one file out of a container into the bundle tree.
#pragma once

#include <string>

#include "core/context.h"
#include "core/duration.h"
#include "core/error.h"
#include "env/environment_backend.h"

namespace korvalen {

// Copies the file at `containerPath` of `service` to `localPath`, which
// must not exist yet and whose last component must be one plain file name
// (checkPathComponent).
//
// The copy tool writes what the container hands it, and it follows a link
// at its destination. So the copy lands in a fresh private directory
// beside `localPath` first, and only a regular file is moved into place,
// without replacing anything. Whatever else arrived (a symbolic link, a
// FIFO, a directory) is removed unopened and the copy fails with "copied
// as <kind>, not a regular file". The copy tool's own failure is returned
// unchanged.
Error copyRegularFileOut(EnvironmentBackend& backend, const Context& ctx,
                         Duration limit, const std::string& service,
                         const std::string& containerPath,
                         const std::string& localPath);

}  // namespace korvalen
