#include "snapshot/chunk_codec.h"

#include <zstd.h>

namespace korvalen::snapshot {

Expected<std::string> compressChunk(std::string_view raw, int level) {
  std::string out(ZSTD_compressBound(raw.size()), '\0');
  const std::size_t size =
      ZSTD_compress(out.data(), out.size(), raw.data(), raw.size(), level);
  if (ZSTD_isError(size)) {
    return errorf("failed to compress a chunk: {}", ZSTD_getErrorName(size));
  }
  out.resize(size);
  return out;
}

Expected<std::string> decompressChunk(std::string_view frame,
                                      std::size_t rawSize) {
  std::string out(rawSize, '\0');
  const std::size_t size =
      ZSTD_decompress(out.data(), out.size(), frame.data(), frame.size());
  if (ZSTD_isError(size)) {
    return errorf("failed to decompress a chunk: {}", ZSTD_getErrorName(size));
  }
  if (size != rawSize) {
    return errorf("failed to decompress a chunk: {} bytes where {} belong",
                  size, rawSize);
  }
  return out;
}

}  // namespace korvalen::snapshot
