// Pack files: many compressed chunks in one object, so that a repository
// holds thousands of objects rather than millions.
//
//   the chunks' zstd frames, one after another from byte 0
//   the pack index: a PackIndex resource listing each chunk (its BLAKE3,
//     offset, stored length, plain length)
//   the pack index's length, 8 bytes little-endian
//
// A pack is named by the BLAKE3 of all its bytes, under
// packs/<first two hex digits>/<hex>. The pack index repeats, inside the
// pack, what the repository's index objects say about it, so that the
// chunks of a pack can be found again from the pack alone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "snapshot/index_format.h"
#include "snapshot/snapshot_repository.h"

namespace korvalen::snapshot {

// The object name of the pack with digest `pack`.
std::string packObjectName(const Digest& pack);

// Collects compressed chunks until the pack is full enough to store.
class PackBuilder {
 public:
  // `expectedSize`: the size at which the pack will be closed. Room for
  // it is taken at the first chunk, so that a growing pack is never
  // copied into a buffer twice its size.
  explicit PackBuilder(std::size_t expectedSize = 0)
      : expectedSize_(expectedSize) {}

  // Takes `buffer` (emptied, its capacity kept) to build the pack in, so
  // that the large buffers of a backup's packs are reused rather than
  // allocated and freed again for each pack. Only while empty.
  void adoptBuffer(std::string buffer);
  void add(const Digest& chunk, std::string_view frame,
           std::uint32_t rawLength);
  std::uint64_t size() const { return data_.size(); }
  bool empty() const { return entries_.empty(); }
  const std::vector<PackEntry>& entries() const { return entries_; }

  struct Finished {
    Digest digest{};
    std::string bytes;
    std::vector<PackEntry> entries;
  };
  // The whole pack; the builder is empty afterwards.
  Finished finish();

 private:
  std::size_t expectedSize_;
  std::string data_;
  std::vector<PackEntry> entries_;
};

// The entries of a whole pack's own index, checked against its length.
Expected<std::vector<PackEntry>> readPackIndex(std::string_view pack,
                                               std::string_view what);

}  // namespace korvalen::snapshot
