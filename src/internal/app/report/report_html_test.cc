/*
 * Tests render reports built from hostile text and oversized lists. They check that only the
 * page's own tags appear and that no tag, attribute or style rule asks the browser to load
 * anything. They check that each overfilled list still yields a closed page under kReportSizeLimit
 * that notes what was left out, that given values land in exact cells, and that writing creates a
 * new owner-only file and refuses an existing file or link.
 */
#include "report/report_html.h"

#include <gtest/gtest.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <set>

#include "core/ascii_case.h"
#include "support/test_files.h"

namespace korvalen {
namespace report_html_test {

using testing::readTestFile;
using testing::TempDir;
using testing::writeTestFile;

// Mixes a script element, an img with an event attribute, and a quote that would end an attribute
// value, so any unescaped path shows up as an extra tag or attribute.
constexpr std::string_view kHostile =
    R"(<script>alert(1)</script><img src=x onerror=alert(2)>" onclick="x)";

// Fills every text field of every section, including a log line and a source, so each escaping
// path is reached. The "logs/" prefix gives the evidence path a bundle link.
ReportData hostileReport() {
  const std::string hostile(kHostile);
  ReportData data;
  data.deployment = {hostile, hostile, hostile, hostile,
                     hostile, hostile, hostile, hostile};
  data.collectors.push_back({hostile, "failed", hostile, 1200, 42});
  ReportService service;
  service.name = hostile;
  service.replicas.push_back({hostile, hostile, hostile, 3, hostile});
  service.activity.addLine("2025-03-14 00:00:00 ERROR " + hostile);
  service.logFiles = 1;
  data.services.push_back(std::move(service));
  data.findings.push_back(Finding{hostile, FindingSeverity::Error, hostile,
                                  hostile, "logs/" + hostile, 7, hostile});
  data.sources.push_back(hostile);
  return data;
}

// Every tag of the page is one the page itself writes.
void expectOnlyOwnTags(const std::string& html) {
  // svg and rect come from the heat strips; any other tag name found in the page fails the test.
  static const std::set<std::string> kOwnTags = {
      "!doctype", "html", "head", "meta",    "title", "style",
      "body",     "h1",   "h2",   "section", "table", "thead",
      "tbody",    "tr",   "th",   "td",      "p",     "a",
      "div",      "ul",   "li",   "footer",  "svg",   "rect"};
  re2::StringPiece input(html);
  std::string tag;
  const RE2 tagOpen(R"(<\/?([A-Za-z!][A-Za-z0-9]*))");
  while (RE2::FindAndConsume(&input, tagOpen, &tag)) {
    EXPECT_TRUE(kOwnTags.count(asciiLower(tag))) << "tag <" << tag << ">";
  }
}

TEST(ReportHtml, TextFromTheDeploymentStaysText) {
  const std::string html = renderReportHtml(hostileReport());
  expectOnlyOwnTags(html);
  const std::string lower = asciiLower(html);
  EXPECT_EQ(lower.find("<script"), std::string::npos);
  EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt;"),
            std::string::npos);
  // The evidence link stays inside the bundle, its path encoded.
  EXPECT_NE(html.find(R"(<a href="logs/%3Cscript%3Ealert%281%29%3C)"),
            std::string::npos);
}

// Outside text may say "src=" or "url(" as much as it likes: it is text.
// What matters is what the page's own tags and style ask the browser for.
TEST(ReportHtml, LoadsNothingFromAnywhere) {
  const std::string html = renderReportHtml(hostileReport());
  re2::StringPiece input(html);
  std::string attributes;
  // Captures what lies between a tag's name and its ">", so each tag's attributes are checked in
  // turn.
  const RE2 tag(R"(<[A-Za-z!][A-Za-z0-9]*([^<>]*)>)");
  const RE2 href(R"re(\bhref="([^"]*)")re");
  while (RE2::FindAndConsume(&input, tag, &attributes)) {
    const std::string lower = asciiLower(attributes);
    // The leading space requires an attribute name to start there, so these words inside other
    // text do not match.
    for (std::string_view loader : {" src=", " srcset=", " data=", " action=",
                                    " style=", " background="}) {
      EXPECT_EQ(lower.find(loader), std::string::npos) << attributes;
    }
    std::string target;
    if (RE2::PartialMatch(attributes, href, &target)) {
      // With no colon there is no scheme such as http: or javascript:, and with no leading slash
      // there is no absolute path, so every link stays relative inside the bundle.
      EXPECT_EQ(target.find(':'), std::string::npos) << target;
      EXPECT_FALSE(target.starts_with("/")) << target;
    }
  }
  const std::size_t styleStart = html.find("<style>");
  const std::size_t styleEnd = html.find("</style>");
  ASSERT_LT(styleStart, styleEnd);
  const std::string style =
      asciiLower(html.substr(styleStart, styleEnd - styleStart));
  EXPECT_EQ(style.find("url("), std::string::npos);
  EXPECT_EQ(style.find("@import"), std::string::npos);
  // A second style element could carry rules the first check never saw.
  EXPECT_EQ(html.find("<style>", styleEnd), std::string::npos);
  EXPECT_NE(html.find("<meta http-equiv=\"Content-Security-Policy\" "
                      "content=\"default-src 'none'"),
            std::string::npos);
}

TEST(ReportHtml, StaysUnderTheLimitWhateverItHolds) {
  // Every "<" must be escaped, so each text comes out as large as cutting allows.
  const std::string big(3000, '<');
  struct Case {
    std::string name;
    std::function<void(ReportData&)> fill;
  };
  // Each case overfills one list past its row cap: 600 of 500 findings, 150 of 100 collectors, 60
  // of 50 services with 30 of 20 replicas each, and 100 of 20 sources.
  const Case cases[] = {
      {"findings",
       [&](ReportData& d) {
         for (int i = 0; i < 600; ++i) {
           d.findings.push_back(
               Finding{big, FindingSeverity::Warning, big, big, big, i, big});
         }
       }},
      {"collectors",
       [&](ReportData& d) {
         for (int i = 0; i < 150; ++i) {
           d.collectors.push_back({big, big, big, i, i});
         }
       }},
      {"services",
       [&](ReportData& d) {
         const std::string name(300, '"');
         for (int s = 0; s < 60; ++s) {
           ReportService service;
           service.name = name;
           for (int r = 0; r < 30; ++r) {
             service.replicas.push_back({name, name, name, r, name});
           }
           service.activity.addLine("2025-03-14 00:00:00 ERROR x");
           // Two lines a year apart give a wide window, so every strip is drawn with the full 48
           // buckets.
           service.activity.addLine("2026-03-14 00:00:00 WARN x");
           d.services.push_back(std::move(service));
         }
       }},
      {"sources", [&](ReportData& d) { d.sources.assign(100, big); }}};
  for (const Case& c : cases) {
    ReportData data;
    c.fill(data);
    const std::string html = renderReportHtml(data);
    EXPECT_LT(html.size(), kReportSizeLimit) << c.name;
    EXPECT_TRUE(html.ends_with("</html>\n")) << c.name;
    // Sources past the cap add no left-out note, so that case checks only the size and the closing
    // tag.
    if (c.name != "sources") {
      EXPECT_NE(html.find("class=\"left-out\""), std::string::npos) << c.name;
    }
  }
}

// The expected cells pin durationText (60000 gives "60.0 s", 12 gives "12 ms"), a byte count of 0
// shown as "0" rather than a dash, and an evidence line of 0 adding no ":0".
TEST(ReportHtml, ShowsWhatItIsGiven) {
  ReportData data;
  data.deployment.environment = "kubernetes";
  data.collectors.push_back({"logs/cache", "success", "", 12, 3456});
  data.collectors.push_back(
      {"metrics", "failed", "timed out after 60s", 60000, 0});
  ReportService service;
  service.name = "cache";
  service.replicas.push_back(
      {"cache-0", "running", "ready", 4, "OOMKilled (exit code 137)"});
  data.services.push_back(std::move(service));
  data.findings.push_back(Finding{"container-oom-killed",
                                  FindingSeverity::Error, "cache",
                                  "cache-0 was killed for lack of memory",
                                  "logs/cache/cache-0.log", 0, ""});
  const std::string html = renderReportHtml(data);
  for (
      std::string_view expected :
      {R"(<td class="name">metrics</td><td class="status status-failed">failed</td><td class="time number">60.0 s</td><td class="bytes number">0</td><td class="reason">timed out after 60s</td>)",
       R"(<td class="restarts number">4</td><td class="last-exit">OOMKilled (exit code 137)</td>)",
       R"(<td class="time number">12 ms</td><td class="bytes number">3456</td>)",
       R"(<a href="logs/cache/cache-0.log">logs/cache/cache-0.log</a>)"}) {
    EXPECT_NE(html.find(expected), std::string::npos) << expected;
  }
}

TEST(WriteReportHtml, CreatesANewOwnerOnlyFileAndNothingElse) {
  TempDir dir;
  const std::string path = dir.join("report.html");
  ASSERT_FALSE(writeReportHtml(path, hostileReport()));
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // Masking with 07777 drops the file type bits and keeps the permission bits, which must be
  // exactly 0600.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(readTestFile(path), renderReportHtml(hostileReport()));

  // A file or link already there is left as it is.
  writeTestFile(dir.join("target"), "keep");
  const std::string link = dir.join("link.html");
  ASSERT_EQ(::symlink(dir.join("target").c_str(), link.c_str()), 0);
  // Both an existing regular file and a link fail with the same "file exists" message, and the
  // link's target keeps its content.
  for (const std::string& taken : {path, link}) {
    const Error err = writeReportHtml(taken, ReportData{});
    ASSERT_TRUE(err);
    EXPECT_EQ(err.message(), "failed to write report " + taken + ": open " +
                                 taken + ": file exists");
  }
  EXPECT_EQ(readTestFile(dir.join("target")), "keep");
}

}  // namespace report_html_test
}  // namespace korvalen
