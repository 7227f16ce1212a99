/*
 * Tests the logger's line formatting and what it writes. Calls to formatLine check the key=value
 * text form, the JSON form and the coloured terminal form directly. Other tests send the logger's
 * output to a temporary file through CapturedLog, then read back what debug, info, warn and error
 * produced. A CapturedLog has to outlive the logging calls it captures, and lines() splits its
 * text while checking that each line ended with a newline. The kTime pattern backs every timestamp
 * check.
 */
#include "core/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "support/re2_matchers.h"

namespace korvalen::log {
namespace log_test {

using korvalen::testing::FullyMatches;
using korvalen::testing::PartlyMatches;

// RFC 3339 with seconds and a zone: Z or a numeric offset.
const std::string kTime =
    R"([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(Z|[-+][0-9]{2}:[0-9]{2}))";

// Captures what the logger writes, through a temporary file, and restores
// the start-up state afterwards.
class CapturedLog {
 public:
  // std::tmpfile gives an unnamed file that is removed when closed; the logger gets its
  // descriptor, plus the flag for terminal formatting.
  explicit CapturedLog(bool terminal) : file_(std::tmpfile()) {
    setOutputForTesting(::fileno(file_), terminal);
  }
  ~CapturedLog() {
    // The logger is pointed away first, so it no longer refers to the descriptor at the moment
    // fclose releases it.
    resetForTesting();
    std::fclose(file_);
  }

  std::string text() const {
    std::string out;
    // The logger's writes share this file's offset and leave it at the end, so reading must start
    // over from the beginning.
    std::rewind(file_);
    char buffer[4096];
    // fread returns 0 only at end of file, which ends the loop; each chunk holds up to 4096 bytes.
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, file_)) {
      out.append(buffer, n);
    }
    return out;
  }

 private:
  std::FILE* file_;
};

// Splits on '\n' and drops the separators: "a\nb\n" gives {"a", "b"}. A tail with no newline is
// not returned.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos;
       start = end + 1) {
    result.push_back(text.substr(start, end - start));
  }
  // start reaches the text's size only when the text is empty or ends in a newline, so a cut-off
  // last line fails here.
  EXPECT_EQ(start, text.size()) << "every line ends with a newline";
  return result;
}

// The fields are given as size_bytes, path, ok but appear sorted as ok, path, size_bytes, after
// time, level and msg. The message is quoted because it contains a space.
TEST(LogTextTest, KeyValuePairsWithFixedKeysFirstAndFieldsSorted) {
  const std::string line =
      formatLine(Level::Warning, "Collector failed",
                 {{"size_bytes", 42}, {"path", "/tmp/b.tar.gz"}, {"ok", true}},
                 Format::Text, false, true);
  EXPECT_THAT(line, FullyMatches("time=\"" + kTime +
                                 "\" level=warning msg=\"Collector failed\" "
                                 "ok=true path=/tmp/b.tar.gz size_bytes=42"));
}

// Each row pairs a raw value with its shown form. Characters such as . + @ / ^ _ - stay bare, and
// an empty value shows as nothing. A space, '=', a quote, a newline or a backslash forces quotes,
// with escapes inside.
TEST(LogTextTest, QuotesValuesWithSpacesOrSpecialCharacters) {
  const struct {
    const char* value;
    const char* shown;
  } rows[] = {
      {"plain", "plain"},
      {"v1.2+3@host/path^x_y-z", "v1.2+3@host/path^x_y-z"},
      {"", ""},
      {"two words", R"("two words")"},
      {"a=b", R"("a=b")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"line\nbreak", R"("line\nbreak")"},
      {"C:\\dir", R"("C:\\dir")"},
  };
  for (const auto& row : rows) {
    const std::string line = formatLine(Level::Info, "m", {{"k", row.value}},
                                        Format::Text, false, true);
    // With one field, " k=" opens the last pair, so everything after it is the shown value.
    EXPECT_EQ(line.substr(line.find(" k=") + 3), row.shown) << row.value;
  }
}

// The field named "msg" collides with a fixed member and comes out as "fields.msg". The field
// built with makeError appears as its message string.
TEST(LogJsonTest, OneObjectWithTimeLevelMsgAndOneMemberPerField) {
  const std::string line = formatLine(Level::Error, "Command failed: x",
                                      {{"collect_id", "20240101_000000"},
                                       {"size_bytes", 5},
                                       {"error", makeError("boom")},
                                       {"msg", "clash"}},
                                      Format::Json, false, true);
  nlohmann::json object = nlohmann::json::parse(line);
  EXPECT_THAT(object["time"].get<std::string>(), FullyMatches(kTime));
  EXPECT_EQ(object["level"], "error");
  EXPECT_EQ(object["msg"], "Command failed: x");
  EXPECT_EQ(object["collect_id"], "20240101_000000");
  EXPECT_EQ(object["size_bytes"], 5);
  EXPECT_EQ(object["error"], "boom");
  EXPECT_EQ(object["fields.msg"], "clash") << "fixed members are not replaced";
  // Seven members: the three fixed ones plus the four fields, so nothing was dropped or
  // duplicated.
  EXPECT_EQ(object.size(), 7u);
}

// With no fields, each object holds only the fixed members, and level carries the lower-case name.
TEST(LogJsonTest, LevelNames) {
  const struct {
    Level level;
    const char* name;
  } rows[] = {{Level::Debug, "debug"},
              {Level::Info, "info"},
              {Level::Warning, "warning"},
              {Level::Error, "error"}};
  for (const auto& row : rows) {
    nlohmann::json object = nlohmann::json::parse(
        formatLine(row.level, "m", {}, Format::Json, false, true));
    EXPECT_EQ(object["level"], row.name);
  }
}

// The tag is four capital letters in an ANSI colour (36 for info, 33 for warning, 31 for error),
// followed by a reset. Next come the bracketed timestamp and the message, then each key in its own
// colour. '[' is escaped for the regular expression.
TEST(LogTerminalTest, ColouredFourLetterLevelThenTimestampInBrackets) {
  const struct {
    Level level;
    const char* tag;
  } rows[] = {{Level::Info, "\x1b\\[36mINFO"},
              {Level::Warning, "\x1b\\[33mWARN"},
              {Level::Error, "\x1b\\[31mERRO"}};
  for (const auto& row : rows) {
    const std::string line =
        formatLine(row.level, "Backup written", {{"path", "/b"}}, Format::Text,
                   true, true);
    // " +" allows any padding after the message, and the key's colour number is not pinned down.
    EXPECT_THAT(line,
                FullyMatches(std::string(row.tag) + "\x1b\\[0m\\[" + kTime +
                             "\\] Backup written +"
                             " \x1b\\[[0-9]+mpath\x1b\\[0m=/b"));
  }
}

// Before configure runs, the brackets hold exactly four digits rather than a timestamp.
TEST(LogTerminalTest, BeforeConfigureShowsSecondsSinceStart) {
  CapturedLog captured(/*terminal=*/true);
  info("Starting");
  // FullyMatches covers the trailing newline too, so exactly one line was written.
  EXPECT_THAT(captured.text(),
              FullyMatches("\x1b\\[36mINFO\x1b\\[0m\\[[0-9]{4}\\] Starting\n"));
}

TEST(LogTerminalTest, AfterConfigureShowsTheFullTimestamp) {
  CapturedLog captured(/*terminal=*/true);
  configure(Format::Text);
  info("Configured");
  // Only the tag's end, the timestamp and the message are checked; the colour code before INFO is
  // left open.
  EXPECT_THAT(captured.text(),
              PartlyMatches("INFO\x1b\\[0m\\[" + kTime + "\\] Configured"));
}

// A container's output in a message or a value must not drive the
// operator's terminal: cursor moves, colours, window titles, screen clears.
TEST(LogTextTest, ControlCharactersFromOutsideAreEscapedInBothTextForms) {
  // The literal is split before "31m" because a hex escape keeps consuming hex digits: written
  // together, \x9b31 would be read as one escape.
  const std::string hostile =
      "boom \x1b[2J\x1b]0;owned\x07 \xc2\x9b"
      "31m\x7f\r";
  // The same checks run for the key=value form and the terminal form.
  for (bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "terminal" : "key=value");
    const std::string line =
        formatLine(Level::Warning, "Collector failed: " + hostile,
                   {{"error", hostile}}, Format::Text, terminal, true);
    // The formatter's own colours are the only escape characters.
    std::string withoutColours = line;
    // The colour codes a warning line uses in terminal form are removed here. In key=value form
    // none are present and the loop removes nothing.
    for (const char* colour : {"\x1b[33m", "\x1b[0m"}) {
      for (std::size_t at;
           (at = withoutColours.find(colour)) != std::string::npos;) {
        withoutColours.erase(at, std::string(colour).size());
      }
    }
    // No ESC, BEL, DEL or CR byte may be left once the formatter's own colours are gone.
    EXPECT_EQ(withoutColours.find_first_of("\x1b\x07\x7f\r"), std::string::npos)
        << line;
    // The two-byte UTF-8 sequence must also be gone, not just single bytes.
    EXPECT_EQ(withoutColours.find("\xc2\x9b"), std::string::npos) << line;
    EXPECT_NE(line.find("boom \\u001b[2J\\u001b]0;owned\\u0007 "
                        "\\u009b31m\\u007f\\r"),
              std::string::npos)
        << line;
  }
}

// At the start-up level debug is dropped, which leaves three lines. "$" pins msg as each line's
// last pair; "Progress" has no space and stays unquoted.
TEST(LogWriteTest, DebugIsDroppedAndOtherLevelsAreWritten) {
  CapturedLog captured(/*terminal=*/false);
  debug("Probing details");
  info("Progress");
  warn("Fallback used");
  error("Restart failed");
  const std::vector<std::string> written = lines(captured.text());
  // ASSERT stops the test before indexing written when the count is wrong.
  ASSERT_EQ(written.size(), 3u);
  EXPECT_THAT(written[0], PartlyMatches("level=info msg=Progress$"));
  EXPECT_THAT(written[1],
              PartlyMatches("level=warning msg=\"Fallback used\"$"));
  EXPECT_THAT(written[2], PartlyMatches("level=error msg=\"Restart failed\"$"));
}

// After configure(Json), the whole captured text parses as one object; the trailing newline counts
// as whitespace to the parser.
TEST(LogWriteTest, ConfigureJsonSwitchesTheForm) {
  CapturedLog captured(/*terminal=*/false);
  configure(Format::Json);
  info("Bundle written", {{"size_human", "1.5 KB"}});
  nlohmann::json object = nlohmann::json::parse(captured.text());
  EXPECT_EQ(object["msg"], "Bundle written");
  EXPECT_EQ(object["size_human"], "1.5 KB");
}

// Two threads each write 500 lines padded with 300 'x'. If writes interleaved, pieces of one line
// would land inside another and break the count or the pattern.
TEST(LogWriteTest, TwoThreadsWritingAtOnceProduceWholeLines) {
  CapturedLog captured(/*terminal=*/false);
  constexpr int kLinesPerThread = 500;
  const std::string padding(300, 'x');
  auto writer = [&padding](const std::string& who) {
    for (int i = 0; i < kLinesPerThread; ++i) {
      info("Line from " + who, {{"i", i}, {"padding", padding}});
    }
  };
  std::thread first(writer, std::string("first"));
  std::thread second(writer, std::string("second"));
  first.join();
  second.join();
  const std::vector<std::string> written = lines(captured.text());
  // Exactly 1000 lines: none lost and none split.
  ASSERT_EQ(written.size(), 2u * kLinesPerThread);
  for (const std::string& line : written) {
    // i prints as a bare number, and padding stays unquoted because it holds no space.
    EXPECT_THAT(line, FullyMatches("time=\"" + kTime +
                                   "\" level=info msg=\"Line from "
                                   "(first|second)\" i=[0-9]+ padding=x+"));
  }
}

}  // namespace log_test
}  // namespace korvalen::log
