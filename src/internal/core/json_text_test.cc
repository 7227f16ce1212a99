/*
 * Checks the text that encodeIndentedJson produces: HTML-sensitive characters escaped in values
 * and keys, four-space indentation with no final newline, member order for ordered and unordered
 * values, and bare scalars at the top level.
 */
#include "core/json_text.h"

#include <gtest/gtest.h>

namespace korvalen {
namespace json_text_test {

using nlohmann::json;
using nlohmann::ordered_json;

struct EscapeCase {
  std::string text;
  std::string encoded;
};

TEST(JsonTextTest, EscapesHtmlCharactersInTexts) {
  // Each case pairs a raw string with its encoded form. The explicit length keeps the embedded NUL
  // in the string. The last two cases check that bytes the encoder accepts pass through unchanged,
  // while an invalid byte is replaced instead of failing the encode.
  const EscapeCase cases[] = {
      {"<nil>", R"("\u003cnil\u003e")"},
      {"a & b", R"("a \u0026 b")"},
      {"x<y>z&", R"("x\u003cy\u003ez\u0026")"},
      {"quote \" back \\ slash", R"("quote \" back \\ slash")"},
      {"tab\tline\nret\r", R"("tab\tline\nret\r")"},
      {std::string("nul\0ctl\x01", 8), R"("nul\u0000ctl\u0001")"},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
      {"bad\xFFutf8", "\"bad\xEF\xBF\xBDutf8\""},
  };
  for (const EscapeCase& c : cases) {
    Expected<std::string> encoded = encodeIndentedJson(ordered_json(c.text));
    ASSERT_TRUE(encoded) << encoded.error().message();
    EXPECT_EQ(*encoded, c.encoded) << c.text;
  }
}

TEST(JsonTextTest, EscapesKeysToo) {
  ordered_json value = {{"<k&>", 1}};
  EXPECT_EQ(encodeIndentedJson(value).value(),
            "{\n    \"\\u003ck\\u0026\\u003e\": 1\n}");
}

TEST(JsonTextTest, IndentsByFourSpacesWithoutFinalNewline) {
  // Members are added out of alphabetical order, which shows that ordered_json keeps insertion
  // order; empty containers stay on one line.
  ordered_json value = ordered_json::object();
  value["b"] = ordered_json::array({1, "two"});
  value["a"] = ordered_json::object({{"c", true}});
  value["empty_list"] = ordered_json::array();
  value["empty_object"] = ordered_json::object();
  value["null"] = nullptr;
  EXPECT_EQ(encodeIndentedJson(value).value(),
            "{\n"
            "    \"b\": [\n"
            "        1,\n"
            "        \"two\"\n"
            "    ],\n"
            "    \"a\": {\n"
            "        \"c\": true\n"
            "    },\n"
            "    \"empty_list\": [],\n"
            "    \"empty_object\": {},\n"
            "    \"null\": null\n"
            "}");
}

TEST(JsonTextTest, UnorderedValuesComeOutInByteOrderOfKeys) {
  // Uppercase sorts before lowercase, and the non-ASCII key comes last, as plain byte comparison
  // gives.
  json value = {{"z", 1}, {"\xC3\xA9", 2}, {"B", 3}, {"a", 4}};
  EXPECT_EQ(encodeIndentedJson(value).value(),
            "{\n    \"B\": 3,\n    \"a\": 4,\n    \"z\": 1,\n"
            "    \"\xC3\xA9\": 2\n}");
}

TEST(JsonTextTest, ScalarsAtTopLevel) {
  EXPECT_EQ(encodeIndentedJson(json(42)).value(), "42");
  EXPECT_EQ(encodeIndentedJson(json::array()).value(), "[]");
}

}  // namespace json_text_test
}  // namespace korvalen
