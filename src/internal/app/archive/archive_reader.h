// Reading a tar.gz archive entry by entry, as a stream: used to check a
// backup archive against its checksums without unpacking it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/error.h"
#include "core/io.h"

namespace korvalen {

struct ArchiveEntry {
  std::string name;  // as stored, "/"-separated
  bool regularFile = false;
  std::int64_t size = 0;
  // The tar type flag as stored ('0' file, '5' directory, '1' hard link,
  // '2' symbolic link, ...), so that a reader can refuse what it never
  // writes.
  char typeflag = '0';
};

// Calls `visit` for every entry in archive order; for a regular file
// `content` yields its bytes (read them or not: the rest is skipped).
// A failure of `visit` ends the walk and is returned; a damaged archive
// fails with "failed to read archive <path>: ...".
using ArchiveVisitor =
    std::function<Error(const ArchiveEntry& entry, Reader& content)>;
Error readTarball(const std::string& path, const ArchiveVisitor& visit);

// As above, for the gzip stream that `compressed` yields (a decrypted
// archive, which need not touch the disk); `name` stands for the archive in
// messages. Reading stops at the tar end: the caller reads the rest of
// `compressed` if its end must be checked.
Error readTarball(Reader& compressed, const std::string& name,
                  const ArchiveVisitor& visit);

}  // namespace korvalen
