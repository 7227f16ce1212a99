// The start of the log window that `create --since` asks for.
#pragma once

#include <chrono>
#include <string_view>

#include "core/error.h"

namespace korvalen {

// The forms an operator may give, for help and error texts.
inline constexpr std::string_view kLogsSinceForms =
    "a duration such as 90s, 15m, 1h30m or 2h; an RFC 3339 time such as "
    "2026-03-14T09:30:00Z or 2026-03-14T11:30:00+02:00; or a date such as "
    "2026-03-14 (midnight UTC)";

// The point from which logs are collected, in whole seconds (a fraction of
// a second in a time is cut, so the window never starts later than asked):
// - a duration (Go notation, as docker and kubectl read it: "90s",
//   "1h30m", "1.5h"): that long before `now`;
// - an RFC 3339 time with "Z" or a numeric offset;
// - a date YYYY-MM-DD: its midnight in UTC.
// Refused, with kLogsSinceForms in the message: anything else, a duration
// that is zero or negative, and a start after `now` or before 1970. A
// window in the future would collect no line at all, which an operator
// never means; it is nearly always a wrong zone or year, better said at
// once than found in an empty bundle.
Expected<std::chrono::sys_seconds> parseLogsSince(
    std::string_view text, std::chrono::system_clock::time_point now);

}  // namespace korvalen
