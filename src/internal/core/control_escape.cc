/*
 * Makes text safe for a terminal. It first repairs invalid UTF-8, then walks the bytes once: C0
 * controls, DEL and two-byte C1 sequences become escapes, and everything else is copied.
 */
#include "core/control_escape.h"

#include <fmt/format.h>

#include "core/utf8_repair.h"

namespace korvalen {
namespace {

// U+0080 to U+009F are encoded as 0xC2 followed by 0x80 to 0x9F.
bool startsC1Control(std::string_view text, std::size_t at) {
  return at + 1 < text.size() && static_cast<unsigned char>(text[at]) == 0xC2 &&
         static_cast<unsigned char>(text[at + 1]) >= 0x80 &&
         static_cast<unsigned char>(text[at + 1]) <= 0x9F;
}

void appendControlEscape(std::string& out, unsigned code) {
  switch (code) {
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: out += fmt::format("\\u{:04x}", code);
  }
}

}  // namespace

std::string escapeControlCharacters(std::string_view text) {
  const std::string valid = repairUtf8(text);
  std::string escaped;
  escaped.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size(); ++i) {
    const auto byte = static_cast<unsigned char>(valid[i]);
    // UTF-8 lead and continuation bytes are all 0x80 or above, so this test never splits a
    // multibyte character.
    if (byte < 0x20 || byte == 0x7F) {
      appendControlEscape(escaped, byte);
    } else if (startsC1Control(valid, i)) {
      appendControlEscape(escaped, static_cast<unsigned char>(valid[i + 1]));
      ++i;
    } else {
      escaped += valid[i];
    }
  }
  return escaped;
}

}  // namespace korvalen
