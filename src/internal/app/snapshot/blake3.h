// BLAKE3: the hash that addresses the repository's chunks and names its
// snapshots. Portable C++: whole 64-byte blocks go through the compression
// function straight from the caller's buffer, 1 KiB chunks are chained, and
// their chaining values merge into the tree on a stack as chunks complete,
// so memory stays constant whatever the input's length.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "snapshot/snapshot_repository.h"

namespace korvalen::snapshot {

class Blake3 {
 public:
  // The plain hash.
  Blake3();
  // A keyed hash (a MAC) under a 32-byte key.
  static Blake3 keyed(const std::array<std::uint8_t, 32>& key);
  // Key derivation: feed the key material to the result; `context` is a
  // hard-coded, application-unique text.
  static Blake3 deriveKey(std::string_view context);

  void update(const void* data, std::size_t size);
  // The 32-byte digest of everything fed so far; more may still be fed.
  Digest finalize() const;
  // `size` bytes of extended output; its first 32 are finalize()'s.
  void finalizeXof(std::uint8_t* out, std::size_t size) const;

  using Words = std::array<std::uint32_t, 8>;

 private:
  Blake3(const Words& key, std::uint32_t flags);

  // Compresses the chunk's next block, which is not its last.
  void compressChunkBlock(const std::uint8_t* block);
  // Ends the full current chunk with `lastBlock` and starts the next one.
  void finishChunk(const std::uint8_t* lastBlock);
  void pushChunkValue(Words value);

  Words key_;
  std::uint32_t flags_;
  // The chunk being filled: its chaining value, its index in the input,
  // how many of its blocks are compressed, and the bytes of the block
  // after them, held back until it is known whether it ends the chunk.
  Words chunkValue_;
  std::uint64_t chunkCounter_ = 0;
  std::size_t blocksCompressed_ = 0;
  std::array<std::uint8_t, 64> block_{};
  std::size_t blockLength_ = 0;
  // Chaining values of complete subtrees, one per set bit of the number of
  // chunks completed: 54 levels cover 2^64 bytes.
  std::array<Words, 54> stack_{};
  std::size_t stackLength_ = 0;
};

// The plain hash of one buffer.
Digest blake3(const void* data, std::size_t size);

}  // namespace korvalen::snapshot
