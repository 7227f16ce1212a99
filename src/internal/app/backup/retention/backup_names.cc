#include "backup/retention/backup_names.h"

#include <re2/re2.h>

#include <cstdint>
#include <ctime>

#include "config/patterns.h"

namespace korvalen {
namespace {

int digits(re2::StringPiece text, std::size_t at, std::size_t count) {
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i)
    value = value * 10 + (text[i] - '0');
  return value;
}

}  // namespace

std::optional<std::chrono::system_clock::time_point> backupTimestamp(
    std::string_view name) {
  re2::StringPiece stamp;
  if (!RE2::FullMatch(name, backupArchiveNamePattern(), &stamp)) {
    return std::nullopt;
  }
  // YYYYMMDD_HHMMSS
  std::tm fields{};
  fields.tm_year = digits(stamp, 0, 4) - 1900;
  fields.tm_mon = digits(stamp, 4, 2) - 1;
  fields.tm_mday = digits(stamp, 6, 2);
  fields.tm_hour = digits(stamp, 9, 2);
  fields.tm_min = digits(stamp, 11, 2);
  fields.tm_sec = digits(stamp, 13, 2);
  fields.tm_isdst = -1;
  const std::chrono::year_month_day date{
      std::chrono::year(fields.tm_year + 1900),
      std::chrono::month(static_cast<unsigned>(fields.tm_mon + 1)),
      std::chrono::day(static_cast<unsigned>(fields.tm_mday))};
  if (!date.ok() || fields.tm_hour > 23 || fields.tm_min > 59 ||
      fields.tm_sec > 59) {
    return std::nullopt;
  }
  // mktime normalises; a time it moves (a local time skipped by a clock
  // change) is still that day's time, so only the checks above refuse.
  const std::time_t seconds = std::mktime(&fields);
  if (seconds == static_cast<std::time_t>(-1)) return std::nullopt;
  // The clock counts nanoseconds in 64 bits (about the years 1678 to
  // 2261): a time outside that range cannot be converted without
  // overflowing, and no backup was ever made then.
  using Clock = std::chrono::system_clock;
  constexpr std::int64_t kLatest =
      std::chrono::duration_cast<std::chrono::seconds>(Clock::duration::max())
          .count();
  constexpr std::int64_t kEarliest =
      std::chrono::duration_cast<std::chrono::seconds>(Clock::duration::min())
          .count();
  if (seconds <= kEarliest || seconds >= kLatest) return std::nullopt;
  return Clock::from_time_t(seconds);
}

}  // namespace korvalen
