/*
 * Implements per-task line buffers and the thread-local scope that sends a thread's log lines into
 * one of them.
 */
#include "core/log_buffer.h"

#include <utility>

namespace korvalen::log {
namespace {

// Each thread has its own, so a helper thread logs unbuffered until it opens its own scope.
thread_local LineBuffer* currentBuffer = nullptr;

}  // namespace

LineBuffer::LineBuffer(std::string origin, std::size_t limit)
    : origin_(std::move(origin)), limit_(limit) {}

LineBuffer::~LineBuffer() {
  flush();
}

void LineBuffer::append(std::string_view line) {
  std::lock_guard lock(mutex_);
  held_.append(line);
  // For example, with a limit of 300, the append that brings the held text to 300 bytes writes it
  // out at once.
  if (held_.size() >= limit_) writeHeldLocked();
}

void LineBuffer::flush() {
  std::lock_guard lock(mutex_);
  writeHeldLocked();
}

void LineBuffer::writeHeldLocked() {
  if (held_.empty()) return;
  writeBlock(held_);
  held_.clear();
  // A long task's buffer must not keep the memory of its largest block.
  if (held_.capacity() > limit_) held_.shrink_to_fit();
}

// Saves the thread's previous buffer so that the destructor can restore it when scopes nest.
BufferedLines::BufferedLines(LineBuffer* buffer)
    : previous_(std::exchange(currentBuffer, buffer)) {}

BufferedLines::~BufferedLines() {
  currentBuffer = previous_;
}

LineBuffer* currentLineBuffer() {
  return currentBuffer;
}

}  // namespace korvalen::log
