#include "core/read_to_end.h"

namespace korvalen {

Expected<std::string> readToEnd(Reader& reader) {
  std::string text;
  char buffer[64 * 1024];
  for (;;) {
    Expected<std::size_t> n = reader.read(buffer, sizeof buffer);
    if (!n) return n.error();
    if (*n == 0) return text;
    text.append(buffer, *n);
  }
}

}  // namespace korvalen
