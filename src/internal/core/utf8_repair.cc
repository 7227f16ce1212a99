#include "core/utf8_repair.h"

#include <cstddef>

namespace korvalen {
namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

bool isContinuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

// The range the second byte must fall in for a given lead byte; the tight
// ranges exclude overlong forms, surrogates and values beyond U+10FFFF.
struct SecondByteRange {
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
};

SecondByteRange secondByteRange(unsigned char lead) {
  switch (lead) {
    case 0xE0: return {0xA0, 0xBF};
    case 0xED: return {0x80, 0x9F};
    case 0xF0: return {0x90, 0xBF};
    case 0xF4: return {0x80, 0x8F};
    default: return {};
  }
}

std::size_t sequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Length of the valid sequence starting at text[0], or 0 when invalid.
std::size_t validSequenceAt(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  const std::size_t length = sequenceLength(lead);
  if (length <= 1 || length > text.size()) return length > 1 ? 0 : length;
  const auto second = static_cast<unsigned char>(text[1]);
  const SecondByteRange range = secondByteRange(lead);
  if (second < range.low || second > range.high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (!isContinuation(static_cast<unsigned char>(text[i]))) return 0;
  }
  return length;
}

}  // namespace

std::string repairUtf8(std::string_view text) {
  std::string repaired;
  repaired.reserve(text.size());
  while (!text.empty()) {
    const std::size_t length = validSequenceAt(text);
    if (length == 0) {
      repaired += kReplacementCharacter;
      text.remove_prefix(1);
      continue;
    }
    repaired += text.substr(0, length);
    text.remove_prefix(length);
  }
  return repaired;
}

}  // namespace korvalen
