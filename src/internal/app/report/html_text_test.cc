#include "report/html_text.h"

#include <gtest/gtest.h>

namespace korvalen {
namespace html_text_test {

TEST(HtmlText, OutsideTextCannotOpenMarkup) {
  struct Case {
    std::string_view text;
    std::string_view html;
  };
  const Case cases[] = {
      {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {R"(" onmouseover='x' a=")", "&quot; onmouseover=&#39;x&#39; a=&quot;"},
      {"a & b", "a &amp; b"},
      {"line\nnext\x1b[31m", "line\\nnext\\u001b[31m"},
      {"\xff<", "\xef\xbf\xbd&lt;"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(htmlText(c.text, 100), c.html) << c.text;
  }
}

TEST(HtmlText, CutsOnACharacterBoundaryBeforeEscaping) {
  // "é" is two bytes; a cut after its first byte would leave half of it.
  EXPECT_EQ(htmlText("abé<", 3), "ab\u2026");
  EXPECT_EQ(htmlText("<<<<", 2), "&lt;&lt;\u2026");
  EXPECT_EQ(htmlText("<<", 2), "&lt;&lt;");
}

TEST(BundleHref, LinksOnlyIntoTheBundle) {
  struct Case {
    std::string_view path;
    std::optional<std::string> href;
  };
  const Case cases[] = {
      {"logs/cache/kv-cache-1.log", "logs/cache/kv-cache-1.log"},
      {"bundle_information.json", "bundle_information.json"},
      {"logs/a b/\"x\"#1?.log", "logs/a%20b/%22x%22%231%3F.log"},
      {"javascript:alert(1)", "javascript%3Aalert%281%29"},
      {"../etc/passwd", std::nullopt},
      {"logs/../../x", std::nullopt},
      {"/etc/passwd", std::nullopt},
      {"logs//x", std::nullopt},
      {"logs/./x", std::nullopt},
      {"logs\\x", std::nullopt},
      {"logs/\nx", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bundleHref(c.path), c.href) << c.path;
  }
  EXPECT_EQ(bundleHref(std::string(2000, '<')), std::nullopt)
      << "a path no file of the bundle has";
}

}  // namespace html_text_test
}  // namespace korvalen
