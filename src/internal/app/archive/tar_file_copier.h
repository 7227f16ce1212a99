// Copying regular files into a tar stream.
#pragma once

#include <cstddef>
#include <vector>

#include "archive/tar_stream_writer.h"
#include "archive/tree_walk.h"
#include "core/context.h"
#include "core/error.h"

namespace korvalen {

// Streams file contents through one fixed buffer, whatever their size.
class TarFileCopier {
 public:
  // Once `context` is done, a copy stops with its error before the next
  // chunk, so that even a huge file is given up within moments.
  TarFileCopier(TarStreamWriter& tar, Context context);

  // Writes the content of the regular file `entry` after its header. The
  // header recorded the size seen by the walk; a file that has since grown
  // or shrunk, or is no longer that regular file, fails the copy, as its
  // entry would be wrong.
  Error copy(const WalkEntry& entry);

 private:
  Error copyFrom(int fd, const WalkEntry& entry);
  Expected<std::size_t> readSome(int fd, const WalkEntry& entry,
                                 std::size_t limit);

  TarStreamWriter& tar_;
  Context context_;
  std::vector<char> buffer_;
};

}  // namespace korvalen
