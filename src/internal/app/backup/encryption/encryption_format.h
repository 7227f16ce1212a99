// The layout of an encrypted backup archive (all integers big-endian):
//
//   offset  size  field
//        0     1  format version, 2
//        1    65  ephemeral public key, uncompressed P-256 point
//       66     4  chunk size, 4194304
//       70     8  plaintext size
//       78     8  chunk count, the plaintext size / chunk size rounded up
//       86   ...  the chunks
//
// and each chunk: a 12-byte random nonce, the 4-byte sealed length n
// (plaintext bytes + 16), then n bytes of AES-256-GCM output (ciphertext,
// then the tag), without additional authenticated data. Every chunk but the
// last holds a full chunk of plaintext. No chunk is bound to its position:
// two full chunks swapped still authenticate; the header's size and count
// catch a truncated or extended file and a moved short last chunk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace korvalen::encryption {

inline constexpr std::uint8_t kFormatVersion = 2;
inline constexpr std::size_t kPointSize = 65;
inline constexpr std::uint32_t kChunkSize = 4194304;
inline constexpr std::size_t kHeaderSize = 86;
inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;
inline constexpr std::size_t kChunkHeaderSize = kNonceSize + 4;
inline constexpr std::size_t kKeySize = 32;

// The chunk count for a plaintext of `size` bytes.
constexpr std::uint64_t chunkCountFor(std::uint64_t size) {
  return size / kChunkSize + (size % kChunkSize != 0 ? 1 : 0);
}

// The 20-byte label of the key derivation, fixed at build time.
std::string_view derivationLabel();

// The built-in recipient public key (base64), empty when the build has none.
std::string_view builtInRecipientKey();

void putBigEndian(unsigned char* out, std::uint64_t value, std::size_t size);
std::uint64_t getBigEndian(const unsigned char* in, std::size_t size);

}  // namespace korvalen::encryption
