#include "findings/evidence.h"

#include "core/control_escape.h"
#include "mask/masking.h"

namespace korvalen {
namespace {

// The longest prefix of `text` of at most `limit` bytes that does not end
// inside a UTF-8 sequence.
std::string_view cutAtCharacter(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
    --end;
  }
  return text.substr(0, end);
}

}  // namespace

std::string evidenceText(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::string masked = maskLines(line);
  while (!masked.empty() && masked.back() == '\n') masked.pop_back();
  if (masked.size() <= kEvidenceTextLimit) {
    return escapeControlCharacters(masked);
  }
  std::string cut(cutAtCharacter(masked, kEvidenceTextLimit));
  return escapeControlCharacters(cut) + "...";
}

}  // namespace korvalen
