// Chunk compression: each chunk becomes one zstd frame of its own, so any
// chunk can be read back alone. The frames carry their content size but
// no checksum: a chunk read back is checked against its BLAKE3 address.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace korvalen::snapshot {

class ZstdCodec {
 public:
  // Level 3, zstd's own default: on a text dump cut into 8 KiB chunks it
  // stored about 8% less than level 1 for the same CPU time.
  static constexpr int kDefaultLevel = 3;
  // The largest content decompress() takes: no chunk is longer.
  static constexpr std::size_t kMaxContentSize = std::size_t{256} << 20;

  explicit ZstdCodec(int level = kDefaultLevel);
  ZstdCodec(ZstdCodec&&) noexcept;
  ZstdCodec& operator=(ZstdCodec&&) noexcept;
  ~ZstdCodec();

  // Replaces `frame` with the compressed form of the data. The codec's
  // contexts are kept from call to call.
  Error compress(std::string_view data, std::string& frame);
  Error compress(const void* data, std::size_t size,
                 std::vector<std::uint8_t>& frame);
  // Replaces `content` with what `frame` holds, which must be exactly
  // `contentSize` bytes (the length recorded beside it). A damaged frame
  // is an error, never more memory than `contentSize`.
  Error decompress(std::string_view frame, std::size_t contentSize,
                   std::string& content);
  Error decompress(const void* frame, std::size_t frameSize,
                   std::size_t contentSize, std::vector<std::uint8_t>& content);

 private:
  struct Contexts;
  template <typename Buffer>
  Error compressTo(std::string_view data, Buffer& frame);
  template <typename Buffer>
  Error decompressTo(std::string_view frame, std::size_t contentSize,
                     Buffer& content);

  int level_;
  std::unique_ptr<Contexts> contexts_;
};

}  // namespace korvalen::snapshot
