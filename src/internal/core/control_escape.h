// Making outside text safe to show on a terminal.
#pragma once

#include <string>
#include <string_view>

namespace korvalen {

// The text with every control character written out as an escape, so that
// text from a container cannot move the cursor, recolour, retitle or clear
// the operator's terminal: line feed, carriage return and tab as \n, \r and
// \t, every other C0 control, DEL and the C1 controls (U+0080 to U+009F) as
// \u00XX. Bytes that are not valid UTF-8 are replaced by U+FFFD first (a
// lone 0x9B is a control sequence introducer to some terminals). Other
// characters, backslashes included, stay as they are; the escapes are also
// valid inside a JSON string.
std::string escapeControlCharacters(std::string_view text);

}  // namespace korvalen
