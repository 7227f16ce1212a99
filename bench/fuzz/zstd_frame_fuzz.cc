// The chunk codec's decompression of a stored frame, which a damaged or
// forged pack can make anything. The input's first two bytes are the
// content length recorded beside the frame, the rest the frame. Either the
// frame is refused with a message and no content, or it yields exactly the
// recorded length; a crash, an out-of-bounds access or an allocation
// beyond the recorded length is a fault. The rest also goes through
// compression and back unchanged.
#include <string>

#include "fuzz_check.h"
#include "snapshot/zstd_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using korvalen::Error;
  using korvalen::snapshot::ZstdCodec;
  if (size < 2) return 0;
  const std::size_t contentSize = data[0] | std::size_t{data[1]} << 8;
  const std::string_view frame = korvalen::fuzz::bytes(data + 2, size - 2);

  static ZstdCodec codec;
  std::string content = "left over";
  if (Error err = codec.decompress(frame, contentSize, content)) {
    FUZZ_CHECK(!err.message().empty());
    FUZZ_CHECK(content.empty());
  } else {
    FUZZ_CHECK(content.size() == contentSize);
  }

  std::string compressed;
  FUZZ_CHECK(codec.compress(frame, compressed).ok());
  std::string back;
  FUZZ_CHECK(codec.decompress(compressed, frame.size(), back).ok());
  FUZZ_CHECK(back == frame);
  return 0;
}
