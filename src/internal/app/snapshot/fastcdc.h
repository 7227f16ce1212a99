// FastCDC content-defined chunking (Xia et al.): a gear hash rolls over
// the bytes, and a chunk ends where the hash has zeros under a mask. The
// search starts only after the minimum size, uses a mask of more bits
// before the average size and of fewer after it (normalized chunking,
// which draws chunk lengths close to the average), and cuts at the
// maximum when no point is found. Since a cut depends only on the bytes
// just before it, an insertion or a change moves the boundaries near it
// only, and the chunks after them are found again unchanged.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/error.h"

namespace korvalen::snapshot {

// Chunk lengths in bytes. The defaults suit database dumps, the
// repository's main input: a dump changes in scattered rows and pages, and
// every chunk a change touches is stored again whole, so smaller chunks
// store less per change. On a 64 MiB text dump with 1% of its bytes
// changed, a second backup's new bytes (bench/snapshot_dedup.cc) were, at
// these sizes: 3.4% with one 10 KiB edit in every MiB, 5.2% with edits of
// 4 KiB at random places. At an average of 16 KiB: 5.6% and 7.9%; at
// 128 KiB: 20% and 35%; at 1 MiB (min 512 KiB, max 8 MiB): 87% and 95%.
// The price: zstd frames of 8 KiB compressed such dumps 6-7% worse than
// frames of 16 KiB, and a 2 GiB dump makes some 230,000 chunks, each an
// index entry.
struct ChunkSizes {
  std::size_t min = 2 * 1024;
  std::size_t average = 8 * 1024;
  std::size_t max = 64 * 1024;

  friend bool operator==(const ChunkSizes&, const ChunkSizes&) = default;
};

// Whether FastCdc takes these sizes: 64 bytes <= min < average < max <=
// 256 MiB, the average a power of two. Sizes read from a repository's
// configuration are checked with this before use.
Error checkChunkSizes(const ChunkSizes& sizes);

// Finds the chunk boundaries of one stream, fed in pieces of any size:
// the boundaries are those of the stream as one buffer.
//
// The caller holds the current chunk's bytes from its first one and calls
// nextCut() each time more have arrived, with all of them (the same bytes
// as before, then the new ones). The chunker remembers how far it has
// looked, so each byte is hashed once. A stream is read through one
// buffer of at least `max` bytes plus a read's worth.
class FastCdc {
 public:
  // Precondition: checkChunkSizes(sizes) succeeds.
  explicit FastCdc(ChunkSizes sizes = {});

  // The length of the chunk that starts at data[0], once its end is
  // known; the next call then starts at the next chunk's first byte.
  // 0 when more data is needed. With `atEnd`, the data is the rest of the
  // stream, and the result is 0 only for an empty rest; the last chunk may
  // be shorter than `min`.
  std::size_t nextCut(const std::uint8_t* data, std::size_t size, bool atEnd);

  const ChunkSizes& sizes() const { return sizes_; }

 private:
  std::size_t cut(std::size_t length);

  ChunkSizes sizes_;
  std::uint64_t smallMask_;  // before the average: more bits, rarer cuts
  std::uint64_t largeMask_;  // after it: fewer bits, likelier cuts
  // How many bytes of the current chunk are hashed, and the hash.
  std::size_t scanned_ = 0;
  std::uint64_t hash_ = 0;
};

}  // namespace korvalen::snapshot
