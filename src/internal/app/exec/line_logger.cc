/*
 * Splits written bytes into lines for a log function. write cuts at each line feed and flushes
 * that line; append caps the buffer by flushing full pieces; flush passes nothing on for an empty
 * buffer.
 */
#include "exec/line_logger.h"

#include <algorithm>

namespace korvalen {

std::size_t LineLogger::write(std::string_view bytes) {
  const std::size_t total = bytes.size();
  for (std::size_t newline = bytes.find('\n');
       newline != std::string_view::npos; newline = bytes.find('\n')) {
    append(bytes.substr(0, newline));
    flush();
    bytes.remove_prefix(newline + 1);
  }
  append(bytes);
  return total;
}

void LineLogger::append(std::string_view bytes) {
  // A limit of 0 is treated as 1, so every pass takes at least one byte and the loop ends.
  const std::size_t limit = std::max<std::size_t>(maxLineBytes_, 1);
  while (!bytes.empty()) {
    const std::size_t room = limit - std::min(limit, buf_.size());
    const std::size_t taken = std::min(room, bytes.size());
    buf_.append(bytes.substr(0, taken));
    bytes.remove_prefix(taken);
    if (buf_.size() >= limit) flush();
  }
}

void LineLogger::flush() {
  if (buf_.empty()) return;
  logFunc_(buf_);
  buf_.clear();
}

}  // namespace korvalen
