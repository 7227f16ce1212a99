#include "snapshot/chunk_codec.h"

#include <optional>
#include <vector>

#include "snapshot/zstd_codec.h"

namespace korvalen::snapshot {
namespace {

// A codec keeps its zstd contexts between calls; each thread (a backup
// worker, a restore) has its own.
ZstdCodec& codecFor(int level) {
  thread_local std::optional<ZstdCodec> codec;
  thread_local int codecLevel = 0;
  if (!codec || codecLevel != level) {
    codec.emplace(level);
    codecLevel = level;
  }
  return *codec;
}

}  // namespace

Expected<std::string> compressChunk(std::string_view raw, int level) {
  std::vector<std::uint8_t> frame;
  if (Error err = codecFor(level).compress(raw.data(), raw.size(), frame)) {
    return wrapError(err, "failed to compress a chunk");
  }
  return std::string(frame.begin(), frame.end());
}

Expected<std::string> decompressChunk(std::string_view frame,
                                      std::size_t rawSize) {
  std::vector<std::uint8_t> content;
  // Any level decompresses.
  if (Error err =
          codecFor(ZstdCodec::kDefaultLevel)
              .decompress(frame.data(), frame.size(), rawSize, content)) {
    return err;
  }
  return std::string(content.begin(), content.end());
}

}  // namespace korvalen::snapshot
