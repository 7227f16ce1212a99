/*
 * Supplies the build-time label and built-in recipient key, and the big-endian packing that the
 * header fields and chunk lengths use.
 */
#include "backup/encryption/encryption_format.h"

namespace korvalen::encryption {

// sizeof counts the literal's terminating zero, hence the minus one.
static_assert(sizeof(KORVALEN_ENCRYPTION_LABEL) - 1 == 20,
              "the key derivation's label must be 20 bytes");

std::string_view derivationLabel() {
  return KORVALEN_ENCRYPTION_LABEL;
}

std::string_view builtInRecipientKey() {
  return KORVALEN_ENCRYPTION_BUILTIN_KEY;
}

// Writes the low `size` bytes of value, last byte first: 258 with size 4 gives 00 00 01 02; higher
// bytes are dropped.
void putBigEndian(unsigned char* out, std::uint64_t value, std::size_t size) {
  for (std::size_t i = size; i > 0; --i) {
    out[i - 1] = static_cast<unsigned char>(value & 0xff);
    value >>= 8;
  }
}

// The first byte read is the most significant: 00 00 01 02 gives 258.
std::uint64_t getBigEndian(const unsigned char* in, std::size_t size) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < size; ++i) value = (value << 8) | in[i];
  return value;
}

}  // namespace korvalen::encryption
