#include "report/log_activity.h"

#include <fcntl.h>
#include <re2/re2.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "core/errno_error.h"
#include "core/unique_fd.h"

namespace korvalen {
namespace {

// Where a line's time is looked for, and how much of a line is classified:
// a 1 GiB line costs no more than a short one.
constexpr std::size_t kTimeSearchBytes = 64;
constexpr std::size_t kClassifiedBytes = 4096;
constexpr std::size_t kReadBlock = 64 * 1024;

const RE2& errorWords() {
  static const RE2 re(
      R"((?i)\b(error|fatal|critical|panic|severe|exception|traceback)\b)");
  return re;
}

const RE2& warningWords() {
  static const RE2 re(R"((?i)\b(warn|warning)\b)");
  return re;
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// The value of the digits at [at, at + count), or -1.
int digitsAt(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return -1;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (!isDigit(text[i])) return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
std::int64_t daysFromCivil(int year, int month, int day) {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int yearOfEra = static_cast<int>(year - era * 400);
  const int dayOfYear =
      (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int dayOfEra =
      yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

std::optional<std::int64_t> secondsOf(int year, int month, int day, int hour,
                                      int minute, int second) {
  if (year < 1970 || month < 1 || month > 12 || day < 1 || day > 31 ||
      hour > 23 || minute > 59 || second > 60) {
    return std::nullopt;
  }
  return daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 +
         second;
}

// HH:MM:SS at `at`.
bool clockAt(std::string_view text, std::size_t at, int& hour, int& minute,
             int& second) {
  if (at + 8 > text.size() || text[at + 2] != ':' || text[at + 5] != ':') {
    return false;
  }
  hour = digitsAt(text, at, 2);
  minute = digitsAt(text, at + 3, 2);
  second = digitsAt(text, at + 6, 2);
  return hour >= 0 && minute >= 0 && second >= 0;
}

// YYYY-MM-DD, "T" or " ", HH:MM:SS at `at`.
std::optional<std::int64_t> isoTimeAt(std::string_view text, std::size_t at) {
  if (at + 19 > text.size() || text[at + 4] != '-' || text[at + 7] != '-' ||
      (text[at + 10] != 'T' && text[at + 10] != ' ')) {
    return std::nullopt;
  }
  const int year = digitsAt(text, at, 4);
  const int month = digitsAt(text, at + 5, 2);
  const int day = digitsAt(text, at + 8, 2);
  int hour = 0, minute = 0, second = 0;
  if (year < 0 || month < 0 || day < 0 ||
      !clockAt(text, at + 11, hour, minute, second)) {
    return std::nullopt;
  }
  return secondsOf(year, month, day, hour, minute, second);
}

int monthOf(std::string_view name) {
  static constexpr std::array<std::string_view, 12> kMonths = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun",
      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (std::size_t i = 0; i < kMonths.size(); ++i) {
    if (kMonths[i] == name) return static_cast<int>(i) + 1;
  }
  return -1;
}

// D or DD, " Mon YYYY ", HH:MM:SS at `at` (Redis).
std::optional<std::int64_t> redisTimeAt(std::string_view text, std::size_t at) {
  const std::size_t dayDigits =
      at + 1 < text.size() && isDigit(text[at + 1]) ? 2 : 1;
  const int day = digitsAt(text, at, dayDigits);
  std::size_t pos = at + dayDigits;
  if (day < 0 || pos + 18 > text.size() || text[pos] != ' ' ||
      text[pos + 4] != ' ' || text[pos + 9] != ' ') {
    return std::nullopt;
  }
  const int month = monthOf(text.substr(pos + 1, 3));
  const int year = digitsAt(text, pos + 5, 4);
  int hour = 0, minute = 0, second = 0;
  if (month < 0 || year < 0 || !clockAt(text, pos + 10, hour, minute, second)) {
    return std::nullopt;
  }
  return secondsOf(year, month, day, hour, minute, second);
}

std::int64_t floorDivide(std::int64_t value, std::int64_t divisor) {
  std::int64_t quotient = value / divisor;
  if (value % divisor != 0 && value < 0) --quotient;
  return quotient;
}

void addCounts(LineCounts& into, const LineCounts& counts) {
  into.errors += counts.errors;
  into.warnings += counts.warnings;
}

void countKind(LineCounts& counts, LineKind kind) {
  if (kind == LineKind::Error) ++counts.errors;
  if (kind == LineKind::Warning) ++counts.warnings;
}

}  // namespace

LineKind classifyLogLine(std::string_view line) {
  const std::string_view head = line.substr(0, kClassifiedBytes);
  if (RE2::PartialMatch(head, errorWords())) return LineKind::Error;
  if (RE2::PartialMatch(head, warningWords())) return LineKind::Warning;
  return LineKind::Other;
}

std::optional<std::int64_t> logLineTime(std::string_view line) {
  const std::size_t end = std::min(line.size(), kTimeSearchBytes);
  for (std::size_t at = 0; at < end; ++at) {
    if (!isDigit(line[at]) || (at > 0 && isDigit(line[at - 1]))) continue;
    if (std::optional<std::int64_t> time = isoTimeAt(line, at)) return time;
    if (std::optional<std::int64_t> time = redisTimeAt(line, at)) return time;
  }
  return std::nullopt;
}

void LogActivity::addLine(std::string_view line) {
  ++lines_;
  if (std::optional<std::int64_t> time = logLineTime(line)) {
    lastTime_ = time;
    first_ = first_ ? std::min(*first_, *time) : *time;
    last_ = last_ ? std::max(*last_, *time) : *time;
  }
  const LineKind kind = classifyLogLine(line);
  if (kind == LineKind::Other) return;
  countKind(total_, kind);
  if (lastTime_) {
    addAt(*lastTime_, kind);
  } else {
    countKind(undated_, kind);
  }
}

void LogActivity::addAt(std::int64_t time, LineKind kind) {
  countKind(spans_[floorDivide(time, spanWidth_)], kind);
  while (spans_.size() > kMaxSpans) coarsen();
}

void LogActivity::coarsen() {
  std::map<std::int64_t, LineCounts> wider;
  for (const auto& [span, counts] : spans_) {
    addCounts(wider[floorDivide(span, 2)], counts);
  }
  spans_ = std::move(wider);
  spanWidth_ *= 2;
}

std::vector<LineCounts> LogActivity::buckets(std::int64_t from, std::int64_t to,
                                             std::size_t count) const {
  std::vector<LineCounts> result(count);
  if (count == 0) return result;
  const std::int64_t length = std::max<std::int64_t>(to - from + 1, 1);
  for (const auto& [span, counts] : spans_) {
    const std::int64_t offset =
        std::clamp<std::int64_t>(span * spanWidth_ - from, 0, length - 1);
    // 128-bit: a window of centuries times a few hundred buckets.
    const auto index = static_cast<std::size_t>(
        static_cast<__int128>(offset) * static_cast<__int128>(count) / length);
    addCounts(result[index], counts);
  }
  return result;
}

Error scanLogFile(const std::string& path, LogActivity& activity) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    return wrapf(fileError("open", path, errno), "failed to read log file {}",
                 path);
  }
  std::string buffer(kReadBlock, '\0');
  std::string line;
  bool lineCut = false;
  bool firstBlock = true;
  while (true) {
    const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      return wrapf(fileError("read", path, errno), "failed to read log file {}",
                   path);
    }
    if (got == 0) break;
    std::string_view block(buffer.data(), static_cast<std::size_t>(got));
    // A NUL byte in the first block means no text (a sparse or binary file
    // under a log's name): counting its lines would read it all for
    // nothing.
    if (firstBlock && block.find('\0') != std::string_view::npos) {
      return Error();
    }
    firstBlock = false;
    while (!block.empty()) {
      const std::size_t newline = block.find('\n');
      const std::string_view piece = block.substr(0, newline);
      if (!lineCut) {
        const std::size_t room = kClassifiedBytes - line.size();
        line.append(piece.substr(0, room));
        lineCut = piece.size() > room;
      }
      if (newline == std::string_view::npos) break;
      activity.addLine(line);
      line.clear();
      lineCut = false;
      block.remove_prefix(newline + 1);
    }
  }
  if (!line.empty()) activity.addLine(line);
  activity.endSource();
  return Error();
}

}  // namespace korvalen
