#include "collect/logs_since.h"

#include <fmt/format.h>

#include <optional>

#include "core/duration.h"
#include "core/quoted_text.h"

namespace korvalen {
namespace {

using std::chrono::sys_seconds;

// Reads `width` decimal digits at `pos`, moving past them.
std::optional<int> digits(std::string_view text, std::size_t& pos,
                          std::size_t width) {
  if (pos + width > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  pos += width;
  return value;
}

bool expect(std::string_view text, std::size_t& pos, std::string_view any) {
  if (pos >= text.size() || any.find(text[pos]) == std::string_view::npos) {
    return false;
  }
  ++pos;
  return true;
}

std::optional<std::chrono::sys_days> calendarDay(std::string_view text,
                                                 std::size_t& pos) {
  const std::optional<int> year = digits(text, pos, 4);
  if (!year || !expect(text, pos, "-")) return std::nullopt;
  const std::optional<int> month = digits(text, pos, 2);
  if (!month || !expect(text, pos, "-")) return std::nullopt;
  const std::optional<int> day = digits(text, pos, 2);
  if (!day) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(*year),
                                         std::chrono::month(unsigned(*month)),
                                         std::chrono::day(unsigned(*day))};
  if (!date.ok()) return std::nullopt;
  return std::chrono::sys_days(date);
}

// "HH:MM:SS", an optional fraction, then "Z" or "+HH:MM"/"-HH:MM"; the
// result is the UTC time of day (it may leave the day).
std::optional<std::chrono::seconds> timeOfDayUtc(std::string_view text,
                                                 std::size_t& pos) {
  const std::optional<int> hour = digits(text, pos, 2);
  if (!hour || *hour > 23 || !expect(text, pos, ":")) return std::nullopt;
  const std::optional<int> minute = digits(text, pos, 2);
  if (!minute || *minute > 59 || !expect(text, pos, ":")) return std::nullopt;
  const std::optional<int> second = digits(text, pos, 2);
  if (!second || *second > 59) return std::nullopt;
  if (expect(text, pos, ".")) {
    std::size_t fractionDigits = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      ++pos;
      ++fractionDigits;
    }
    if (fractionDigits == 0) return std::nullopt;
  }
  std::chrono::seconds local = std::chrono::hours(*hour) +
                               std::chrono::minutes(*minute) +
                               std::chrono::seconds(*second);
  if (expect(text, pos, "Zz")) return local;
  if (pos >= text.size()) return std::nullopt;
  const int sign = text[pos] == '-' ? -1 : 1;
  if (!expect(text, pos, "+-")) return std::nullopt;
  const std::optional<int> offsetHours = digits(text, pos, 2);
  if (!offsetHours || *offsetHours > 23 || !expect(text, pos, ":")) {
    return std::nullopt;
  }
  const std::optional<int> offsetMinutes = digits(text, pos, 2);
  if (!offsetMinutes || *offsetMinutes > 59) return std::nullopt;
  return local - sign * (std::chrono::hours(*offsetHours) +
                         std::chrono::minutes(*offsetMinutes));
}

// A date or an RFC 3339 time; nullopt when the text is neither.
std::optional<sys_seconds> pointInTime(std::string_view text) {
  std::size_t pos = 0;
  const std::optional<std::chrono::sys_days> day = calendarDay(text, pos);
  if (!day) return std::nullopt;
  if (pos == text.size()) return sys_seconds(*day);
  if (!expect(text, pos, "Tt")) return std::nullopt;
  const std::optional<std::chrono::seconds> time = timeOfDayUtc(text, pos);
  if (!time || pos != text.size()) return std::nullopt;
  return sys_seconds(*day) + *time;
}

bool looksLikeDate(std::string_view text) {
  return text.size() >= 5 && text[4] == '-' &&
         text.substr(0, 4).find_first_not_of("0123456789") ==
             std::string_view::npos;
}

Error refused(std::string_view text, std::string_view why) {
  return errorf("invalid --since value {}: {}; use {}", quoteText(text), why,
                kLogsSinceForms);
}

}  // namespace

Expected<sys_seconds> parseLogsSince(
    std::string_view text, std::chrono::system_clock::time_point now) {
  constexpr sys_seconds kEpoch{};
  const sys_seconds nowSeconds = std::chrono::floor<std::chrono::seconds>(now);
  if (looksLikeDate(text)) {
    const std::optional<sys_seconds> start = pointInTime(text);
    if (!start) return refused(text, "not a valid date or RFC 3339 time");
    if (*start > nowSeconds) return refused(text, "the time is in the future");
    if (*start < kEpoch) return refused(text, "the time is before 1970");
    return *start;
  }
  Expected<Duration> window = parseDuration(text);
  if (!window) return refused(text, window.error().message());
  if (*window <= Duration::zero()) {
    return refused(text, "the duration must be positive");
  }
  if (*window > now - std::chrono::system_clock::time_point()) {
    return refused(text, "the window reaches back before 1970");
  }
  // Rounded down: the window never starts later than asked.
  return std::chrono::floor<std::chrono::seconds>(now - *window);
}

}  // namespace korvalen
