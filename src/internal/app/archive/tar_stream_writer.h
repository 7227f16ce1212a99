// A tar stream produced entry by entry and handed to a byte sink.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "archive/owner_names.h"
#include "core/error.h"

namespace korvalen {

// Receives the tar bytes in order. An error stops the stream and is
// returned, unchanged, by the writer call that was in progress.
using TarSink = std::function<Error(std::string_view)>;

// Writes ustar entries (see tar_header.h) and ends the stream with two zero
// blocks, padded to a whole 10240-byte record as GNU tar does. After a
// failure every call returns the first error.
class TarStreamWriter {
 public:
  explicit TarStreamWriter(TarSink sink) : sink_(std::move(sink)) {}

  // Starts an entry named `name` for the directory or regular file that
  // `info` describes: type, permission bits (without set-id and sticky
  // bits), size (regular files), modification time in whole seconds
  // rounded down and at most the current time, owner and group ids and,
  // where they resolve, their names. The previous entry must be complete.
  Error writeHeader(const std::string& name, const struct stat& info);

  // Content of the current regular file; the sizes of all calls must add
  // up to the size in its header.
  Error writeData(std::string_view data);

  // Completes the last entry and writes the end of the archive.
  Error close();

 private:
  Error finishEntry();
  Error emit(std::string_view bytes);
  Error emitZeros(std::uint64_t size);

  TarSink sink_;
  OwnerNames owners_;
  std::string entryName_;
  std::uint64_t entryRemaining_ = 0;
  std::uint64_t entryPadding_ = 0;
  std::uint64_t bytesWritten_ = 0;
  Error error_;
};

}  // namespace korvalen
