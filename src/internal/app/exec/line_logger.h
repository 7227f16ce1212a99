// Turning a byte stream into log lines.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace korvalen {

// Collects bytes until a line feed and hands each complete line, without
// the line feed, to logFunc. A carriage return before the line feed stays
// in the line; empty lines are not passed on. Not thread-safe: each stream
// owns its own LineLogger.
class LineLogger {
 public:
  using LogFunction = std::function<void(std::string_view line)>;

  explicit LineLogger(LogFunction logFunc) : logFunc_(std::move(logFunc)) {}

  // Takes all bytes; returns their count.
  std::size_t write(std::string_view bytes);

  // Passes on the incomplete last line, if any (at the end of the stream).
  void flush();

 private:
  std::string buf_;
  LogFunction logFunc_;
};

}  // namespace korvalen
