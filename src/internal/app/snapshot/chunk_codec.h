// How a chunk is stored: a zstd frame of its bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/error.h"

namespace korvalen::snapshot {

Expected<std::string> compressChunk(std::string_view raw, int level);

// The chunk of `frame`, which must decompress to exactly `rawSize` bytes;
// anything else (a damaged frame, another size) is an error.
Expected<std::string> decompressChunk(std::string_view frame,
                                      std::size_t rawSize);

}  // namespace korvalen::snapshot
