// What `create --since` accepts, what it refuses and where the window
// starts. The texts docker and kubectl then receive are checked against
// the real clients in the program tests.
#include "collect/logs_since.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "core/time_text.h"

namespace korvalen {
namespace logs_since_test {

using std::chrono::system_clock;
using ::testing::HasSubstr;

// 2026-03-14T12:00:00.750Z: a fraction, so that rounding shows.
system_clock::time_point fixedNow() {
  using namespace std::chrono;
  return sys_days(year(2026) / March / 14) + hours(12) + milliseconds(750);
}

struct AcceptedCase {
  std::string text;
  std::string start;  // RFC 3339, UTC
};

TEST(LogsSinceTest, AcceptedValuesGiveTheStartInUtc) {
  const AcceptedCase cases[] = {
      {"90s", "2026-03-14T11:58:30Z"},
      {"15m", "2026-03-14T11:45:00Z"},
      {"1h30m", "2026-03-14T10:30:00Z"},
      {"2h", "2026-03-14T10:00:00Z"},
      {"1.5h", "2026-03-14T10:30:00Z"},
      {"500ms", "2026-03-14T12:00:00Z"},
      {"2026-03-14T09:30:00Z", "2026-03-14T09:30:00Z"},
      {"2026-03-14t09:30:00z", "2026-03-14T09:30:00Z"},
      {"2026-03-14T11:30:00+02:00", "2026-03-14T09:30:00Z"},
      {"2026-03-13T23:30:00-05:30", "2026-03-14T05:00:00Z"},
      {"2026-03-14T00:30:00+01:00", "2026-03-13T23:30:00Z"},
      {"2026-03-14T09:30:00.999Z", "2026-03-14T09:30:00Z"},
      {"2026-03-14T12:00:00Z", "2026-03-14T12:00:00Z"},
      {"2026-03-14", "2026-03-14T00:00:00Z"},
      {"2024-02-29", "2024-02-29T00:00:00Z"},
      {"1970-01-01T00:00:00Z", "1970-01-01T00:00:00Z"},
  };
  for (const AcceptedCase& c : cases) {
    SCOPED_TRACE(c.text);
    Expected<std::chrono::sys_seconds> start =
        parseLogsSince(c.text, fixedNow());
    ASSERT_TRUE(start) << start.error().message();
    EXPECT_EQ(rfc3339UtcSeconds(*start), c.start);
  }
}

struct RefusedCase {
  std::string text;
  std::string why;
};

TEST(LogsSinceTest, RefusedValuesNameTheValueAndTheAcceptedForms) {
  const RefusedCase cases[] = {
      {"", "invalid duration"},
      {"garbage", "invalid duration"},
      {"1d", "unknown unit"},
      {"15", "missing unit"},
      {"-5m", "must be positive"},
      {"0s", "must be positive"},
      {"0", "must be positive"},
      {"1000000h", "before 1970"},
      {"2026-03-14T12:00:01Z", "in the future"},
      {"2026-03-15", "in the future"},
      {"2026-03-14T09:30:00", "not a valid date"},
      {"2026-03-14 09:30:00Z", "not a valid date"},
      {"2026-03-14T09:30Z", "not a valid date"},
      {"2026-02-30", "not a valid date"},
      {"2025-02-29", "not a valid date"},
      {"2026-03-14T24:00:00Z", "not a valid date"},
      {"2026-03-14T09:60:00Z", "not a valid date"},
      {"2026-03-14T09:30:60Z", "not a valid date"},
      {"2026-03-14T09:30:00+0200", "not a valid date"},
      {"2026-03-14T09:30:00.Z", "not a valid date"},
      {"2026-3-14", "not a valid date"},
      {"1969-12-31T23:59:59Z", "before 1970"},
      {"1970-01-01T00:30:00+01:00", "before 1970"},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.text);
    Expected<std::chrono::sys_seconds> start =
        parseLogsSince(c.text, fixedNow());
    ASSERT_FALSE(start);
    const std::string message = start.error().message();
    EXPECT_THAT(message,
                HasSubstr("invalid --since value \"" + c.text + "\": "));
    EXPECT_THAT(message, HasSubstr(c.why));
    EXPECT_THAT(message, HasSubstr(std::string(kLogsSinceForms)));
  }
}

}  // namespace logs_since_test
}  // namespace korvalen
