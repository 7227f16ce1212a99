/*
 * Splits a stream into numbered lines, reading 64 KiB chunks and keeping at most kLineCap bytes of
 * each line. Bytes of a line that spans chunks are gathered in one buffer until its line feed
 * arrives; the visitor's text views that buffer, which is cleared for the next line.
 */
#include "findings/line_reader.h"

#include <vector>

namespace korvalen {
namespace {

constexpr std::size_t kChunk = 64 * 1024;

}  // namespace

Error forEachLine(Reader& in, const LineVisitor& visit) {
  std::vector<char> chunk(kChunk);
  std::string line;
  line.reserve(kLineCap);
  bool cut = false;
  // pending tells the end of input whether an unterminated last line must still be handed on.
  bool pending = false;  // bytes of an unfinished line were seen
  std::int64_t number = 0;
  while (true) {
    Expected<std::size_t> got = in.read(chunk.data(), chunk.size());
    if (!got) return got.error();
    if (*got == 0) break;
    std::string_view rest(chunk.data(), *got);
    while (!rest.empty()) {
      const std::size_t feed = rest.find('\n');
      const std::string_view piece = rest.substr(0, feed);
      // Bytes past kLineCap are dropped and the line marked cut: a 20000-byte line is handed on as
      // its first 16384 bytes with cut set.
      const std::size_t room = kLineCap - line.size();
      if (piece.size() > room) {
        line.append(piece.substr(0, room));
        cut = true;
      } else {
        line.append(piece);
      }
      pending = true;
      if (feed == std::string_view::npos) break;
      rest.remove_prefix(feed + 1);
      // A visitor returning false stops the reading; this is not an error.
      if (!visit(TextLine{++number, line, cut})) return Error();
      line.clear();
      cut = false;
      pending = false;
    }
  }
  // A last line without a line feed is still visited; its return value does not matter since
  // reading ends here.
  if (pending) visit(TextLine{++number, line, cut});
  return Error();
}

}  // namespace korvalen
