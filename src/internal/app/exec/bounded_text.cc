#include "exec/bounded_text.h"

#include <algorithm>

namespace korvalen {

void BoundedText::append(std::string_view chunk) {
  const std::size_t room =
      truncation_->limit - std::min(truncation_->limit, text_->size());
  const std::size_t kept = std::min(room, chunk.size());
  text_->append(chunk.substr(0, kept));
  truncation_->dropped += chunk.size() - kept;
}

}  // namespace korvalen
