// Reading a stream line by line in bounded memory, whatever it holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/io.h"

namespace korvalen {

// At most this much of a line is handed on; the rest of a longer line is
// read and dropped, so a gigabyte without a line feed costs no memory.
inline constexpr std::size_t kLineCap = 16 * 1024;

struct TextLine {
  std::int64_t number = 0;  // from 1
  std::string_view text;    // without the line feed; at most kLineCap bytes
  bool cut = false;         // the line was longer than kLineCap
};

// Returning false stops the reading early (without error).
using LineVisitor = std::function<bool(const TextLine& line)>;

// Hands every line of `in` to `visit`; a last line without a line feed
// counts. A read failure is returned.
Error forEachLine(Reader& in, const LineVisitor& visit);

}  // namespace korvalen
