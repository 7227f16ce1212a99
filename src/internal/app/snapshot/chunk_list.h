// A file's chunks, in order, in objects of their own: lists/<hex BLAKE3 of
// the object>, each a ChunkList resource of at most kChunkListLength
// digests. A snapshot names a file's lists, not its chunks, so that a
// snapshot object stays small whatever the size of its files, and a
// backup writes a file's digests out as it goes instead of holding them
// all.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "snapshot/snapshot_repository.h"

namespace korvalen::snapshot {

// 512 MiB of content at the average chunk size; 2 MiB of digests.
inline constexpr std::size_t kChunkListLength = 65536;
inline constexpr std::uint16_t kChunkListResourceVersion = 1;

std::string encodeChunkList(const std::vector<Digest>& chunks);
Expected<std::vector<Digest>> decodeChunkList(std::string_view resource,
                                              std::string_view what);
std::string chunkListObjectName(const Digest& list);

}  // namespace korvalen::snapshot
