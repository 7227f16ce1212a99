#include "core/control_escape.h"

#include <gtest/gtest.h>

namespace korvalen {
namespace control_escape_test {

TEST(EscapeControlCharactersTest, ControlsBecomeEscapesAndTextStays) {
  const struct {
    std::string_view text;
    std::string_view shown;
  } cases[] = {
      {"plain text, ünïcode and a \\ backslash",
       "plain text, ünïcode and a \\ backslash"},
      {"line\nfeed\r\tand tab", "line\\nfeed\\r\\tand tab"},
      {"\x1b[31mred\x1b[0m", "\\u001b[31mred\\u001b[0m"},
      {"\x1b]0;new title\x07", "\\u001b]0;new title\\u0007"},
      {std::string_view("nul\0byte", 8), "nul\\u0000byte"},
      {"del\x7f", "del\\u007f"},
      // C1 controls: U+009B is a control sequence introducer, U+0085 a
      // line break to some terminals.
      {"\xc2\x9b"
       "31m \xc2\x85",
       "\\u009b31m \\u0085"},
      // A lone 0x9B is no UTF-8; some terminals would still obey it.
      {"\x9b"
       "2J",
       "\xef\xbf\xbd"
       "2J"},
      {"\xc2\xa0nbsp stays", "\xc2\xa0nbsp stays"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escapeControlCharacters(c.text), c.shown);
  }
}

}  // namespace control_escape_test
}  // namespace korvalen
