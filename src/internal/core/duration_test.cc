/*
 * Table tests. formatDuration is checked against expected text across units and signs.
 * parseDuration must accept that notation plus signs, "us", a leading point and surplus fraction
 * digits. It must also give the exact error text for empty, unitless, unknown-unit, bare-sign and
 * overflowing input.
 */
#include "core/duration.h"

#include <gtest/gtest.h>

namespace korvalen {
namespace duration_test {

using namespace std::chrono_literals;

TEST(FormatDurationTest, MatchesTheConventionalNotation) {
  const struct {
    Duration in;
    const char* want;
  } cases[] = {
      {0s, "0s"},       {1ns, "1ns"},     {1500ns, "1.5\xC2\xB5s"},
      {250ms, "250ms"}, {1500ms, "1.5s"}, {60s, "1m0s"},
      {90s, "1m30s"},   {30min, "30m0s"}, {3723s + 500ms, "1h2m3.5s"},
      {-90s, "-1m30s"},
  };
  for (const auto& c : cases) {
    // On failure the case is identified by its nanosecond count.
    EXPECT_EQ(formatDuration(c.in), c.want) << c.in.count() << "ns";
  }
}

TEST(ParseDurationTest, ReadsWhatFormatDurationWrites) {
  const struct {
    const char* in;
    Duration want;
  } cases[] = {
      {"0", 0s},
      {"10s", 10s},
      {"250ms", 250ms},
      {"1.5s", 1500ms},
      {"1m30s", 90s},
      {"1h2m3.5s", 3723s + 500ms},
      {"5m0s", 5min},
      {"-1m30s", -90s},
      {"+2h", 2h},
      {"1.5\xC2\xB5s", 1500ns},
      {"3us", 3us},
      {".5s", 500ms},
      {"1.0000000009s", 1s},
  };
  for (const auto& c : cases) {
    Expected<Duration> parsed = parseDuration(c.in);
    // ASSERT stops the loop before a failed result is dereferenced, which would abort in checked
    // builds.
    ASSERT_TRUE(parsed.ok()) << c.in << ": " << parsed.error().message();
    EXPECT_EQ(*parsed, c.want) << c.in;
  }
}

TEST(ParseDurationTest, RefusesWhatIsNotADuration) {
  const struct {
    const char* in;
    const char* error;
  } cases[] = {
      {"", "invalid duration \"\""},
      {"10", "missing unit in duration \"10\""},
      {"1x", "unknown unit \"x\" in duration \"1x\""},
      {"s", "invalid duration \"s\""},
      {"1s5", "missing unit in duration \"1s5\""},
      {"3000000h", "invalid duration \"3000000h\": out of range"},
      {"-", "invalid duration \"-\""},
  };
  for (const auto& c : cases) {
    // Taking error() marks the failure as looked at, so the discarded Expected does not abort.
    EXPECT_EQ(parseDuration(c.in).error().message(), c.error) << c.in;
  }
}

}  // namespace duration_test
}  // namespace korvalen
