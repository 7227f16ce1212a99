// Where each chunk is stored: the entries of a pack's own index, and the
// repository's index objects, which gather the entries of up to 32 packs
// one backup wrote (index/<hex BLAKE3 of the object>). An index object is
// written only after all its packs are stored, so every entry it holds
// points at data that is there.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "snapshot/snapshot_repository.h"

namespace korvalen::snapshot {

inline constexpr std::uint16_t kIndexResourceVersion = 1;

struct PackEntry {
  Digest chunk{};
  std::uint64_t offset = 0;
  std::uint32_t length = 0;     // stored (compressed) bytes
  std::uint32_t rawLength = 0;  // the chunk's own bytes
};

struct IndexedPack {
  Digest pack{};
  std::vector<PackEntry> entries;
};

// A pack's own index as a PackIndex resource, and back.
std::string encodePackIndex(const std::vector<PackEntry>& entries);
Expected<std::vector<PackEntry>> decodePackIndex(std::string_view resource,
                                                 std::string_view what);

// An index object (an Index resource), and back.
std::string encodeIndexObject(const std::vector<IndexedPack>& packs);
Expected<std::vector<IndexedPack>> decodeIndexObject(std::string_view resource,
                                                     std::string_view what);

// The object name of an index object with these bytes.
std::string indexObjectName(std::string_view bytes);

}  // namespace korvalen::snapshot
