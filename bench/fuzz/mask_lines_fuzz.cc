// The line mask, the fallback for text of no known format. Handed on in
// pieces, it gives the same text as in one.
#include "fuzz_check.h"
#include "mask/masking.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace korvalen;
  const std::string_view text = fuzz::bytes(data, size);
  const std::string whole = maskLines(text);
  std::string pieces;
  maskLinesInPieces(text,
                    [&](std::string_view piece) { pieces.append(piece); });
  FUZZ_CHECK(pieces == whole);
  return 0;
}
