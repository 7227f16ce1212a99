// BLAKE3: the hash that addresses the repository's chunks and names its
// snapshots. Portable C++: whole 64-byte blocks through the compression
// function, 1 KiB chunks chained, and their chaining values merged into
// the tree on a stack as chunks complete, so memory stays constant
// whatever the input's length.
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

 private:
  using Words = std::array<std::uint32_t, 8>;
  Blake3(const Words& key, std::uint32_t flags);

  void compressBlock(const std::uint8_t* block, std::uint32_t blockFlags);
  void finishChunk();

  Words key_;
  std::uint32_t flags_;
  // The chunk being filled: its chaining value, its index, the bytes of
  // its partial block, and how many blocks it has compressed.
  Words chunkCv_;
  std::uint64_t chunkCounter_ = 0;
  std::array<std::uint8_t, 64> block_{};
  std::uint8_t blockLength_ = 0;
  std::uint8_t blocksCompressed_ = 0;
  // Chaining values of complete subtrees, one per set bit of the number of
  // chunks completed: 54 levels cover 2^64 bytes.
  std::array<Words, 54> cvStack_{};
  std::uint8_t cvStackLength_ = 0;
};

// The plain hash of one buffer.
Digest blake3(const void* data, std::size_t size);

}  // namespace korvalen::snapshot
