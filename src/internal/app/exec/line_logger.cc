#include "exec/line_logger.h"

namespace korvalen {

std::size_t LineLogger::write(std::string_view bytes) {
  const std::size_t total = bytes.size();
  for (std::size_t newline = bytes.find('\n');
       newline != std::string_view::npos; newline = bytes.find('\n')) {
    buf_.append(bytes.substr(0, newline));
    flush();
    bytes.remove_prefix(newline + 1);
  }
  buf_.append(bytes);
  return total;
}

void LineLogger::flush() {
  if (buf_.empty()) return;
  logFunc_(buf_);
  buf_.clear();
}

}  // namespace korvalen
