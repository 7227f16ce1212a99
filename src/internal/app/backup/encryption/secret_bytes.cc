/*
 * Moves hand the buffer over and leave the source empty. Move assignment wipes its old contents
 * first, and truncation wipes the dropped tail before shrinking.
 */
#include "backup/encryption/secret_bytes.h"

#include <openssl/crypto.h>

#include <utility>

namespace korvalen {

SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : bytes_(std::exchange(other.bytes_, {})) {}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    wipe();
    bytes_ = std::exchange(other.bytes_, {});
  }
  return *this;
}

void SecretBytes::truncate(std::size_t size) {
  // A size at or above the current length changes nothing.
  if (size >= bytes_.size()) return;
  OPENSSL_cleanse(bytes_.data() + size, bytes_.size() - size);
  bytes_.resize(size);
}

void SecretBytes::wipe() {
  if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
  bytes_.clear();
}

}  // namespace korvalen
