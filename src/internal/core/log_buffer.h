// Log lines of one task held back and written as one block, so that tasks
// running side by side do not interleave their lines on the terminal.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

namespace korvalen::log {

// The lines of one task, each marked with the task's name: "[name] " in
// front of a text line, an "origin" member in a JSON line. Memory stays
// bounded: once the held lines reach `limit` bytes they are written out as
// a block of their own, so a chatty task costs no more than that and loses
// nothing. Whatever is held is written when the buffer is flushed or
// destroyed. Safe to use from several threads (a task's reader threads
// log into its buffer too).
class LineBuffer {
 public:
  static constexpr std::size_t kDefaultLimit = 256 * 1024;

  explicit LineBuffer(std::string origin, std::size_t limit = kDefaultLimit);
  ~LineBuffer();
  LineBuffer(const LineBuffer&) = delete;
  LineBuffer& operator=(const LineBuffer&) = delete;

  const std::string& origin() const { return origin_; }

  // One formatted line, its newline included.
  void append(std::string_view line);
  // Writes what is held as one block and empties the buffer.
  void flush();

 private:
  void writeHeldLocked();

  const std::string origin_;
  const std::size_t limit_;
  std::mutex mutex_;
  std::string held_;
};

// While alive, what the current thread logs goes into `buffer` (nullptr:
// straight to the output). Scopes nest; the previous buffer comes back at
// the end.
class BufferedLines {
 public:
  explicit BufferedLines(LineBuffer* buffer);
  ~BufferedLines();
  BufferedLines(const BufferedLines&) = delete;
  BufferedLines& operator=(const BufferedLines&) = delete;

 private:
  LineBuffer* previous_;
};

// The current thread's buffer, or nullptr. A thread started for a task
// hands it on with a BufferedLines scope of its own.
LineBuffer* currentLineBuffer();

// Writes `block` (whole lines) to the log's output in one piece, so that
// no other line lands inside it.
void writeBlock(std::string_view block);

}  // namespace korvalen::log
