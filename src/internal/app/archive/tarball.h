// The tar.gz archive writer used for troubleshooting bundles and backups.
#pragma once

#include <string>

#include "core/context.h"
#include "core/error.h"

namespace korvalen {

// What to do with an entry of the tree that is neither a directory nor a
// regular file: a symbolic link, FIFO, device or socket.
enum class OtherFileTypes {
  // Fail the packing before its header is written.
  Refuse,
  // Leave it out with a warning that names it; it is never followed or
  // opened. For trees that hold what containers handed over, where one
  // odd file must not cost everything else.
  SkipWithWarning,
};

struct TarballOptions {
  // Packing stops with the context's error soon after it is done: checked
  // before each entry and between the chunks of a file.
  Context context = Context::background();
  OtherFileTypes otherFiles = OtherFileTypes::Refuse;
};

// Packs the tree of `subdir` inside `sourceDir` into a new gzip-compressed
// tar archive at `archivePath`, which must not exist yet (nothing is
// written through a link or into someone else's file there). The archive
// is readable and writable by its owner only (0600), whatever the umask:
// it may hold logs and secrets. Entries are named by their path relative
// to `sourceDir` with "/" separators and no trailing slash: for subdir
// "bundle/" the first entry is "bundle", then its content depth first,
// each directory's entries in ascending byte order of their names.
// Entries carry the permission bits without set-id and sticky bits, and
// modification times in whole seconds, rounded down and never later than
// the time of packing.
//
// Failing to finish the tar stream, the gzip stream or the file is
// reported as well, since a full disk may only show up then.
//
// On failure the partly written archive is left in place: removing it is
// the caller's decision.
Error createTarball(const std::string& archivePath,
                    const std::string& sourceDir, const std::string& subdir,
                    const TarballOptions& options = {});

}  // namespace korvalen
