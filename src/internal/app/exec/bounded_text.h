// Keeping the first bytes of an output stream and counting the rest.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "exec/command_runner.h"

namespace korvalen {

inline constexpr std::size_t kBoundedTextReserveFrom = 1024 * 1024;
inline constexpr std::size_t kBoundedTextReserveAtMost = 256 * 1024 * 1024;
inline constexpr std::size_t kBoundedTextTrailerRoom = 4 * 1024;

// Appends chunks to `text` until it holds `limit` bytes, then counts what
// it drops in `truncation`. Both outlive it; copies append to the same
// text.
//
// A text that grows past kBoundedTextReserveFrom gets room for the whole
// limit (up to kBoundedTextReserveAtMost) and kBoundedTextTrailerRoom more
// at once: growing a string by
// doubling copies it each time, and the last copy of a text near the limit
// held it twice (128 MiB for a 64 MiB output). The room is only address
// space until written. The trailer room lets a caller append a short note
// to a cut text (where it was cut) without moving it.
class BoundedText {
 public:
  BoundedText(std::string& text, OutputTruncation& truncation,
              std::size_t limit)
      : text_(&text), truncation_(&truncation) {
    truncation_->limit = limit;
  }

  void append(std::string_view chunk);

 private:
  std::string* text_;
  OutputTruncation* truncation_;
};

}  // namespace korvalen
