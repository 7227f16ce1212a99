/*
 * Table tests for two telemetry helpers: telemetryStartDate, which turns a moment and a window
 * length into the first day of that window, and telemetrySkipReason, which turns a failed export's
 * output and error into one reason for the operator. Each row carries a label that is streamed
 * into the failure message, so a failing row names itself while the remaining rows still run.
 */
#include "collect/telemetry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>

namespace korvalen {
namespace telemetry_test {

using std::chrono::sys_days;
using std::chrono::system_clock;

// Builds a UTC instant from calendar fields; sys_days counts days from the system_clock epoch, so
// no time zone enters the expected dates.
system_clock::time_point utc(int year, unsigned month, unsigned day, int hour,
                             int minute) {
  return sys_days(std::chrono::year(year) / std::chrono::month(month) /
                  std::chrono::day(day)) +
         std::chrono::hours(hour) + std::chrono::minutes(minute);
}

struct StartDateCase {
  const char* label;
  system_clock::time_point now;
  std::int64_t days;
  const char* expected;
};

TEST(TelemetryStartDateTest, CountsCalendarDaysBackInUtc) {
  // The rows show the rules: the time of day never moves the date, and zero or negative days fall
  // back to 30 (2025-03-14 minus 30 is 2025-02-12: 14 days reach the end of February, 16 more land
  // on the 12th). Years are padded to four digits, and any window reaching before 0001-01-01 stops
  // there.
  const StartDateCase cases[] = {
      {"plain window", utc(2025, 3, 14, 9, 30), 7, "2025-03-07"},
      {"last second of the day is still that day", utc(2025, 3, 14, 23, 59), 1,
       "2025-03-13"},
      {"into the previous month", utc(2025, 3, 1, 0, 0), 1, "2025-02-28"},
      {"leap day", utc(2024, 3, 1, 12, 0), 1, "2024-02-29"},
      {"across a leap February", utc(2024, 3, 30, 12, 0), 30, "2024-02-29"},
      {"across a common February", utc(2025, 3, 30, 12, 0), 30, "2025-02-28"},
      {"into the previous year", utc(2025, 1, 1, 0, 0), 1, "2024-12-31"},
      {"a leap year back", utc(2024, 12, 31, 8, 0), 365, "2024-01-01"},
      {"zero means thirty", utc(2025, 3, 14, 9, 30), 0, "2025-02-12"},
      {"negative means thirty", utc(2025, 3, 14, 9, 30), -1, "2025-02-12"},
      {"thirty", utc(2025, 3, 14, 9, 30), 30, "2025-02-12"},
      {"padded year", utc(2025, 3, 14, 9, 30), 730000, "0026-07-12"},
      {"the first day", utc(2025, 3, 14, 9, 30), 739323, "0001-01-01"},
      {"beyond the calendar", utc(2025, 3, 14, 9, 30),
       std::numeric_limits<std::int64_t>::max(), "0001-01-01"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(telemetryStartDate(c.now, c.days), c.expected) << c.label;
  }
}

struct SkipReasonCase {
  const char* label;
  const char* output;
  const char* error;
  const char* expected;
};

TEST(TelemetrySkipReasonTest, NamesTheCause) {
  // The expected texts show the rules: a no-snapshots message gets its own reason; otherwise a
  // fixed prefix is followed by the output's Error line, else its last non-blank line trimmed,
  // else the error text.
  const SkipReasonCase cases[] = {
      {"no snapshots, any case",
       "Error: No Telemetry Snapshots found since 2025-02-12", "exit status 1",
       "no telemetry snapshots found in the requested window"},
      {"the error line of a usage message",
       "Usage: korvalenctl [OPTIONS] COMMAND [ARGS]...\n\nError: No such "
       "command 'telemetry'.\n",
       "exit status 2",
       "korvalenctl telemetry export could not be run: Error: No such command "
       "'telemetry'."},
      {"a missing program",
       "OCI runtime exec failed: exec failed: unable to start container "
       "process: exec: \"korvalenctl\": executable file not found in $PATH: "
       "unknown",
       "exit status 126",
       "korvalenctl telemetry export could not be run: OCI runtime exec "
       "failed: exec failed: unable to start container process: exec: "
       "\"korvalenctl\": executable file not found in $PATH: unknown"},
      {"no error line: the last line", "connecting\n  gave up  \n\n",
       "exit status 1",
       "korvalenctl telemetry export could not be run: gave up"},
      {"no output: the error", " \n", "timed out after 5m0s",
       "korvalenctl telemetry export could not be run: timed out after 5m0s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(telemetrySkipReason(c.output, makeError(c.error)), c.expected)
        << c.label;
  }
}

}  // namespace telemetry_test
}  // namespace korvalen
