// Turning a byte stream into log lines.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "exec/command_runner.h"

namespace korvalen {

// Collects bytes until a line feed and hands each complete line, without
// the line feed, to logFunc. A carriage return before the line feed stays
// in the line; empty lines are not passed on. A line longer than
// `maxLineBytes` is passed on in pieces of that size, so that output
// without line feeds cannot grow the buffer without end. Not thread-safe:
// each stream owns its own LineLogger.
class LineLogger {
 public:
  using LogFunction = std::function<void(std::string_view line)>;

  explicit LineLogger(LogFunction logFunc,
                      std::size_t maxLineBytes = kDefaultOutputLimit)
      : logFunc_(std::move(logFunc)), maxLineBytes_(maxLineBytes) {}

  // Takes all bytes; returns their count.
  std::size_t write(std::string_view bytes);

  // Passes on the incomplete last line, if any (at the end of the stream).
  void flush();

 private:
  void append(std::string_view bytes);

  std::string buf_;
  LogFunction logFunc_;
  std::size_t maxLineBytes_;
};

}  // namespace korvalen
