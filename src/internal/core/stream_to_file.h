// Copying a stream into an open file through one fixed buffer, so that a
// large container log never sits in memory whole.
#pragma once

#include <cstdint>
#include <string>

#include "core/error.h"
#include "core/io.h"

namespace korvalen {

struct [[nodiscard]] StreamCopyResult {
  // What reached the file, also when the copy ended early.
  std::uint64_t bytesWritten = 0;
  // The read or write failure that ended the copy; success at the stream's
  // end.
  Error error;
};

// Reads `source` to its end and writes every chunk to `fd`; `path` names
// the file in a write error.
StreamCopyResult copyStreamToFile(Reader& source, int fd,
                                  const std::string& path);

}  // namespace korvalen
