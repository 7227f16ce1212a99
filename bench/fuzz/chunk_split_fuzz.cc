// The chunker's promise that boundaries do not depend on how a stream
// arrives. The input's first two bytes choose the chunk sizes (small, so
// that a short input makes many chunks) and the third the lengths of the
// pieces the rest arrives in; the pieces' boundaries must equal those of
// the rest handed over whole, and every chunk but the last must lie
// between the minimum and the maximum.
#include <algorithm>
#include <vector>

#include "fuzz_check.h"
#include "snapshot/fastcdc.h"

namespace {

using korvalen::snapshot::ChunkSizes;
using korvalen::snapshot::FastCdc;

std::vector<std::size_t> wholeCuts(const std::uint8_t* data, std::size_t size,
                                   const ChunkSizes& sizes) {
  FastCdc chunker(sizes);
  std::vector<std::size_t> lengths;
  for (std::size_t offset = 0; offset < size;) {
    const std::size_t length =
        chunker.nextCut(data + offset, size - offset, true);
    FUZZ_CHECK(length > 0 && length <= size - offset);
    lengths.push_back(length);
    offset += length;
  }
  FUZZ_CHECK(chunker.nextCut(data + size, 0, true) == 0);
  return lengths;
}

// The pieces' lengths cycle through 1..pieceSeed+1 and a few longer ones.
std::vector<std::size_t> cutsInPieces(const std::uint8_t* data,
                                      std::size_t size, const ChunkSizes& sizes,
                                      std::uint8_t pieceSeed) {
  FastCdc chunker(sizes);
  std::vector<std::size_t> lengths;
  std::size_t start = 0;
  std::size_t received = 0;
  for (std::size_t step = 0; start < size; ++step) {
    const bool atEnd = received == size;
    const std::size_t length =
        chunker.nextCut(data + start, received - start, atEnd);
    if (length > 0) {
      FUZZ_CHECK(length <= received - start);
      lengths.push_back(length);
      start += length;
      continue;
    }
    FUZZ_CHECK(!atEnd);
    std::size_t piece =
        step % 5 == 4 ? sizes.max / 3 + step : step % (pieceSeed + 1u) + 1;
    received = std::min(size, received + piece);
  }
  return lengths;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size < 3) return 0;
  ChunkSizes sizes;
  sizes.average = std::size_t{128} << (data[0] % 6);  // 128 B to 4 KiB
  sizes.min = std::max<std::size_t>(64, sizes.average >> (1 + data[1] % 3));
  sizes.max = sizes.average << (1 + (data[1] >> 4) % 4);
  FUZZ_CHECK(korvalen::snapshot::checkChunkSizes(sizes).ok());
  const std::uint8_t pieceSeed = data[2];
  data += 3;
  size -= 3;

  const std::vector<std::size_t> whole = wholeCuts(data, size, sizes);
  for (std::size_t i = 0; i < whole.size(); ++i) {
    FUZZ_CHECK(whole[i] <= sizes.max);
    if (i + 1 < whole.size()) FUZZ_CHECK(whole[i] >= sizes.min);
  }
  FUZZ_CHECK(cutsInPieces(data, size, sizes, pieceSeed) == whole);
  return 0;
}
