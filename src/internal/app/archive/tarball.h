// The tar.gz archive writer used for troubleshooting bundles and backups.
#pragma once

#include <string>

#include "core/error.h"

namespace korvalen {

// Packs the tree of `subdir` inside `sourceDir` into a new gzip-compressed
// tar archive at `archivePath` (created or truncated, mode 0666 before the
// umask). Entries are named by their path relative to `sourceDir` with "/"
// separators and no trailing slash: for subdir "bundle/" the first entry is
// "bundle", then its content depth first, each directory's entries in
// ascending byte order of their names.
//
// The tree may hold only directories and regular files; anything else
// (symbolic link, FIFO, device, socket) fails the packing. Failing to
// finish the tar stream, the gzip stream or the file is reported as well,
// since a full disk may only show up then.
//
// On failure the partly written archive is left in place: removing it is
// the caller's decision.
Error createTarball(const std::string& archivePath,
                    const std::string& sourceDir, const std::string& subdir);

}  // namespace korvalen
