/*
 * Drains a Reader in 64 KiB chunks, either collecting the bytes up to a limit or discarding them.
 * A read of 0 bytes marks the end, and the first read error is returned as is.
 */
#include "core/read_to_end.h"

#include <limits>

namespace korvalen {
namespace {

constexpr std::size_t kReadChunkBytes = 64 * 1024;

}  // namespace

Expected<std::string> readToEnd(Reader& reader) {
  // The largest size_t serves as no limit.
  return readToEndLimited(reader, std::numeric_limits<std::size_t>::max());
}

Expected<std::string> readToEndLimited(Reader& reader, std::size_t limit) {
  std::string text;
  char buffer[kReadChunkBytes];
  for (;;) {
    Expected<std::size_t> n = reader.read(buffer, sizeof buffer);
    if (!n) return n.error();
    if (*n == 0) return text;
    // Comparing against limit - size cannot wrap, because size never exceeds the limit. With a
    // limit of 10, 8 bytes held and 3 read, 3 > 2 fails, while exactly 10 bytes pass.
    if (*n > limit - text.size()) {
      return errorf("output exceeds {} bytes", limit);
    }
    text.append(buffer, *n);
  }
}

Error discardToEnd(Reader& reader) {
  char buffer[kReadChunkBytes];
  for (;;) {
    Expected<std::size_t> n = reader.read(buffer, sizeof buffer);
    if (!n) return n.error();
    if (*n == 0) return Error();
  }
}

}  // namespace korvalen
