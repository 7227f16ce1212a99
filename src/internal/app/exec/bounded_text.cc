/*
 * Appends only the part of each chunk that fits under the limit and counts the rest as dropped.
 */
#include "exec/bounded_text.h"

#include <algorithm>

namespace korvalen {

void BoundedText::append(std::string_view chunk) {
  const std::size_t room =
      truncation_->limit - std::min(truncation_->limit, text_->size());
  const std::size_t kept = std::min(room, chunk.size());
  const std::size_t needed = text_->size() + kept;
  const std::size_t whole =
      std::min(truncation_->limit, kBoundedTextReserveAtMost) +
      kBoundedTextTrailerRoom;
  // With a 64 MiB limit, a text passing 1 MiB reserves 64 MiB + 4 KiB once. After that, capacity
  // is no longer below `whole`, so it does not reserve again.
  if (needed > text_->capacity() && needed > kBoundedTextReserveFrom &&
      text_->capacity() < whole) {
    text_->reserve(std::max(needed, whole));
  }
  text_->append(chunk.substr(0, kept));
  truncation_->dropped += chunk.size() - kept;
}

}  // namespace korvalen
