/*
 * Quotes a text for messages: each byte gets a short escape, a \x escape if it is another control
 * byte, or is copied as is, and the whole is wrapped in double quotes.
 */
#include "core/quoted_text.h"

#include <fmt/format.h>

namespace korvalen {
namespace {

const char* namedEscape(char c) {
  switch (c) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '\a': return "\\a";
    case '\b': return "\\b";
    case '\f': return "\\f";
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    case '\v': return "\\v";
    // nullptr means the byte has no short escape.
    default: return nullptr;
  }
}

// Bytes from 0x80 up are not controls here, so UTF-8 sequences pass through intact.
bool isControl(unsigned char c) {
  return c < 0x20 || c == 0x7f;
}

}  // namespace

std::string quoteText(std::string_view text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (const char* escape = namedEscape(c)) {
      quoted += escape;
    } else if (isControl(static_cast<unsigned char>(c))) {
      quoted += fmt::format("\\x{:02x}", static_cast<unsigned char>(c));
    } else {
      quoted += c;
    }
  }
  quoted += '"';
  return quoted;
}

}  // namespace korvalen
