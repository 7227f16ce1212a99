/*
 * Encodes and decodes base64 with '=' padding. Encoding packs three bytes into one 24-bit value
 * and emits four 6-bit digits. Decoding reverses this through a 256-entry table built at compile
 * time. Input must come in groups of four characters, and '=' is accepted only in the last group.
 */
#include "backup/encryption/base64.h"

#include <array>

namespace korvalen {
namespace {

constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int, 256> base64Values() {
  std::array<int, 256> values{};
  // -1 marks every byte outside the alphabet, '=' included, so decoding can reject it with one
  // lookup.
  for (int& value : values) value = -1;
  for (std::size_t i = 0; i < kBase64Alphabet.size(); ++i) {
    values[static_cast<unsigned char>(kBase64Alphabet[i])] =
        static_cast<int>(i);
  }
  return values;
}

constexpr std::array<int, 256> kBase64Values = base64Values();

Error illegalBase64At(std::size_t offset) {
  return errorf("illegal base64 data at input byte {}", offset);
}

}  // namespace

std::string base64Encode(std::string_view bytes) {
  std::string text;
  // This reserves the padded length; for example, 4 bytes need (4+2)/3*4 = 8 characters.
  text.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned value = static_cast<unsigned char>(bytes[i]) << 16 |
                           static_cast<unsigned char>(bytes[i + 1]) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
    text.push_back(kBase64Alphabet[value >> 18]);
    text.push_back(kBase64Alphabet[(value >> 12) & 63]);
    text.push_back(kBase64Alphabet[(value >> 6) & 63]);
    text.push_back(kBase64Alphabet[value & 63]);
  }
  // rest is 1 or 2. For example, the single byte 0x4D gives value 0x4D0000, which yields digits 19
  // and 16, "TQ", and then "==".
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    unsigned value = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) value |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    text.push_back(kBase64Alphabet[value >> 18]);
    text.push_back(kBase64Alphabet[(value >> 12) & 63]);
    text.push_back(rest == 2 ? kBase64Alphabet[(value >> 6) & 63] : '=');
    text.push_back('=');
  }
  return text;
}

Expected<std::string> base64Decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3);
  for (std::size_t group = 0; group < text.size(); group += 4) {
    // Text whose length is not a multiple of four fails at the offset of its short group, so "QUJ"
    // fails at byte 0; empty text decodes to empty bytes.
    if (group + 4 > text.size()) return illegalBase64At(group);
    const bool last = group + 4 == text.size();
    unsigned value = 0;
    int padding = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const char c = text[group + j];
      // '=' is allowed only at positions 2 and 3 of the last group; each one shifts in six zero
      // bits so that value still holds 24 bits.
      if (c == '=' && last && j >= 2) {
        ++padding;
        value <<= 6;
        continue;
      }
      const int digit = kBase64Values[static_cast<unsigned char>(c)];
      // padding > 0 rejects a digit after '='; for example, "QQ=A" fails at byte 3.
      if (digit < 0 || padding > 0) return illegalBase64At(group + j);
      value = value << 6 | static_cast<unsigned>(digit);
    }
    bytes.push_back(static_cast<char>(value >> 16));
    // Each '=' drops one output byte: "QQ==" gives value 0x410000 and so the single byte 'A'.
    if (padding < 2) bytes.push_back(static_cast<char>((value >> 8) & 0xff));
    if (padding < 1) bytes.push_back(static_cast<char>(value & 0xff));
  }
  return bytes;
}

}  // namespace korvalen
