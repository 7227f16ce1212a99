/*
 * Tests for log line reading and counting: logLineTime must read each service's time form and
 * reject near misses, classifyLogLine must match whole words only, LogActivity must carry a dated
 * line's time to the lines after it until endSource, and must keep every count when many distinct
 * seconds force coarser spans. scanLogFile must read lines of any length and a last line without a
 * newline, look only at the start of a long line, and refuse a link while counting nothing.
 */
#include "report/log_activity.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "report/heat_strip.h"
#include "support/test_files.h"

namespace korvalen {
namespace log_activity_test {

using testing::TempDir;
using testing::writeTestFile;

constexpr std::int64_t k20250314 = 1741910400;  // 2025-03-14 00:00:00 UTC

// 9 * 3600 + 30 * 60 + 5 = 34205, so later cases write the same time as k20250314 + 34205. The
// "UTC" after the PostgreSQL time is read past, not applied. The single-digit Redis day "4 Mar"
// lands 10 days before. A month of 13, and a year glued to a fifth digit, give no time rather than
// a partial match.
TEST(LogLineTime, ReadsTheFormsTheServicesWrite) {
  struct Case {
    std::string_view line;
    std::optional<std::int64_t> time;
  };
  const Case cases[] = {
      {"2025-03-14 09:30:05,123 - korvalen.server - ERROR - x",
       k20250314 + 9 * 3600 + 30 * 60 + 5},
      {"2025-03-14T09:30:05.123Z INFO x", k20250314 + 34205},
      {"2025-03-14 09:30:05.123 UTC [1] FATAL: x", k20250314 + 34205},
      {"1:M 14 Mar 2025 09:30:05.123 # WARNING x", k20250314 + 34205},
      {"1:M 4 Mar 2025 00:00:00.000 * Ready", k20250314 - 10 * 86400},
      {"  File \"x.py\", line 3, in <module>", std::nullopt},
      {"2025-13-14 09:30:05 month 13", std::nullopt},
      {"12025-03-14 09:30:05 not a year", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(logLineTime(c.line), c.time) << c.line;
  }
}

// "errors", "warnings" and "terror" only contain the words, so that line stays Other; "WARNING
// then ERROR" shows the error word winning over an earlier warning word.
TEST(ClassifyLogLine, WordsNotPartsOfWords) {
  struct Case {
    std::string_view line;
    LineKind kind;
  };
  const Case cases[] = {
      {"2025-03-14 09:30:05 ERROR boom", LineKind::Error},
      {"FATAL:  too many connections", LineKind::Error},
      {"Traceback (most recent call last):", LineKind::Error},
      {"[warning] <0.1.0> memory alarm", LineKind::Warning},
      {"WARN  disk low", LineKind::Warning},
      {"WARNING then ERROR", LineKind::Error},
      {"0 errors, no warnings, terror", LineKind::Other},
      {"INFO started", LineKind::Other},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(classifyLogLine(c.line), c.kind) << c.line;
  }
}

// Trace: the first line is an undated error; "a" and the Traceback (carried to 00:00:00) are dated
// errors; "b" is a warning at 00:00:30; endSource drops the carried time, so the next file's
// warning is undated. Hence totals {3, 2} and undated {1, 1}. Over [k, k+59] in 2 buckets, the two
// 00:00:00 errors fall in the first and the 00:00:30 warning in the second.
TEST(LogActivity, CountsPerBucketAndCarriesTheTimeToUndatedLines) {
  LogActivity activity;
  activity.addLine("ERROR before any time");
  activity.addLine("2025-03-14 00:00:00 ERROR a");
  activity.addLine("Traceback (most recent call last):");  // at 00:00:00
  activity.addLine("2025-03-14 00:00:30 WARN b");
  activity.addLine("2025-03-14 00:00:59 INFO c");
  activity.endSource();
  activity.addLine("WARNING in the next file, before its first time");

  EXPECT_EQ(activity.lines(), 6u);
  EXPECT_EQ(activity.total(), (LineCounts{3, 2}));
  EXPECT_EQ(activity.undated(), (LineCounts{1, 1}));
  EXPECT_EQ(activity.firstTime(), k20250314);
  EXPECT_EQ(activity.lastTime(), k20250314 + 59);
  const std::vector<LineCounts> buckets =
      activity.buckets(k20250314, k20250314 + 59, 2);
  EXPECT_EQ(buckets, (std::vector<LineCounts>{{2, 0}, {0, 1}}));
}

// 43200 lines span about 2.6 million seconds, far past kMaxSpans one-second spans, so the span
// width must double many times; the sums show that merging spans drops no count.
TEST(LogActivity, MemoryStaysBoundedAndNoCountIsLost) {
  LogActivity activity;
  // One error a minute for 30 days: far more seconds than spans.
  const std::int64_t minutes = 30 * 24 * 60;
  for (std::int64_t m = 0; m < minutes; ++m) {
    // Each line must carry a time logLineTime reads, or every count would go to undated and the
    // buckets would stay empty.
    activity.addLine(timeText(k20250314 + m * 60) + " ERROR x");
  }
  const std::vector<LineCounts> buckets =
      activity.buckets(*activity.firstTime(), *activity.lastTime(), 30);
  std::uint64_t sum = 0;
  for (const LineCounts& b : buckets) sum += b.errors;
  EXPECT_EQ(sum, static_cast<std::uint64_t>(minutes));
  EXPECT_EQ(activity.total().errors, static_cast<std::uint64_t>(minutes));
  // Spread evenly: no bucket is empty, none holds most of it.
  for (const LineCounts& b : buckets) {
    EXPECT_GT(b.errors, 0u);
    EXPECT_LT(b.errors, static_cast<std::uint64_t>(minutes) / 10);
  }
}

// The first long line's ERROR lies past the 4 KiB looked at, so only the second line's error
// counts. The line count of 4 and the last time of k + 3 show that the final unterminated line was
// read.
TEST(ScanLogFile, ReadsLinesOfAnyLengthAndTheLastOneWithoutNewline) {
  TempDir dir;
  const std::string path = dir.join("x.log");
  std::string content = "2025-03-14 00:00:00 INFO start\n";
  // A line of 1 MiB whose error word lies past what is looked at, then one
  // whose word comes first.
  content += "2025-03-14 00:00:01 " + std::string(1 << 20, 'x') + " ERROR\n";
  content += "2025-03-14 00:00:02 ERROR " + std::string(1 << 20, 'y') + "\n";
  content += "2025-03-14 00:00:03 WARN no newline";
  writeTestFile(path, content);
  LogActivity activity;
  ASSERT_FALSE(scanLogFile(path, activity));
  EXPECT_EQ(activity.lines(), 4u);
  EXPECT_EQ(activity.total(), (LineCounts{1, 1}));
  EXPECT_EQ(activity.lastTime(), k20250314 + 3);
}

// rfind(prefix, 0) == 0 checks that the message starts with the prefix and the link's path. The
// zero line count shows the target's error line was never read through the link.
TEST(ScanLogFile, FollowsNoLinkAndNamesTheFile) {
  TempDir dir;
  writeTestFile(dir.join("real.log"), "ERROR x\n");
  ASSERT_EQ(
      ::symlink(dir.join("real.log").c_str(), dir.join("link.log").c_str()), 0);
  LogActivity activity;
  const Error err = scanLogFile(dir.join("link.log"), activity);
  ASSERT_TRUE(err);
  EXPECT_EQ(
      err.message().rfind("failed to read log file " + dir.join("link.log"), 0),
      0u)
      << err.message();
  EXPECT_EQ(activity.lines(), 0u);
}

}  // namespace log_activity_test
}  // namespace korvalen
