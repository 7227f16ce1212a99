// Keeping the first bytes of an output stream and counting the rest.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "exec/command_runner.h"

namespace korvalen {

// Appends chunks to `text` until it holds `limit` bytes, then counts what
// it drops in `truncation`. Both outlive it; copies append to the same
// text.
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
