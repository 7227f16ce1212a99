// How many error and warning lines a service's logs hold over time, counted
// as the logs stream past, in memory that does not grow with them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace korvalen {

struct LineCounts {
  std::uint64_t errors = 0;
  std::uint64_t warnings = 0;

  friend bool operator==(const LineCounts&, const LineCounts&) = default;
};

enum class LineKind { Other, Warning, Error };

// An error line names an error, a fatal or critical condition, a panic or
// an exception (PostgreSQL's ERROR/FATAL, Neo4j's ERROR, a Python
// traceback); a warning line names a warning. Words, not parts of words,
// without regard to case; an error word wins.
LineKind classifyLogLine(std::string_view line);

// The time written near the start of a log line, in seconds since the
// epoch: "2025-03-14 09:30:05" or "2025-03-14T09:30:05..." (most services)
// or "14 Mar 2025 09:30:05" (Redis), within its first 64 bytes. A zone
// offset after it is not applied: the lines of one deployment share it.
std::optional<std::int64_t> logLineTime(std::string_view line);

// Error and warning lines per span of time. A line without a time of its
// own (a stack trace's continuation) counts at the time of the line before
// it in the same source; one before any dated line counts as undated.
// Counts are kept per span of a width that starts at one second and
// doubles whenever more than kMaxSpans spans would be needed, so memory is
// bounded whatever the logs hold and however far apart their times are.
class LogActivity {
 public:
  static constexpr std::size_t kMaxSpans = 4096;

  void addLine(std::string_view line);
  // The next line comes from another file.
  void endSource() { lastTime_.reset(); }

  std::uint64_t lines() const { return lines_; }
  LineCounts total() const { return total_; }
  LineCounts undated() const { return undated_; }
  // The first and last time of any dated line; none when no line had one.
  std::optional<std::int64_t> firstTime() const { return first_; }
  std::optional<std::int64_t> lastTime() const { return last_; }

  // The dated counts in `count` equal buckets over [from, to] (seconds);
  // counts outside it go to the nearest end bucket.
  std::vector<LineCounts> buckets(std::int64_t from, std::int64_t to,
                                  std::size_t count) const;

 private:
  void addAt(std::int64_t time, LineKind kind);
  void coarsen();

  std::uint64_t lines_ = 0;
  LineCounts total_;
  LineCounts undated_;
  std::optional<std::int64_t> first_;
  std::optional<std::int64_t> last_;
  std::optional<std::int64_t> lastTime_;
  std::int64_t spanWidth_ = 1;
  // Span start divided by the width -> counts.
  std::map<std::int64_t, LineCounts> spans_;
};

// Feeds every line of the file at `path` to `activity`, reading it in
// pieces; only the first 4 KiB of a line are looked at. A link is not
// followed. Fails with "failed to read log file <path>: ...".
Error scanLogFile(const std::string& path, LogActivity& activity);

}  // namespace korvalen
