// AES-256-GCM over one chunk at a time with one key: the key schedule is
// set up once per file, each chunk brings its own nonce.
#pragma once

#include <openssl/types.h>

#include <cstddef>
#include <memory>

#include "backup/encryption/secret_bytes.h"
#include "core/error.h"

namespace korvalen {

class GcmCipher {
 public:
  enum class Direction { Encrypt, Decrypt };

  // Fails with "failed to create AES cipher: <cause>" or "failed to create
  // GCM: <cause>".
  static Expected<GcmCipher> create(const SecretBytes& key,
                                    Direction direction);

  // Encrypts one chunk in place in steps, so that the start of a chunk can
  // be written out while the rest is still being sealed: beginSeal with the
  // chunk's nonce, then sealPart over the bytes in order (any sizes), then
  // finishSeal for the 16-byte tag.
  Error beginSeal(const unsigned char* nonce);
  Error sealPart(unsigned char* data, std::size_t size);
  Error finishSeal(unsigned char* tag);

  // Decrypts in place; fails with "message authentication failed" when the
  // tag does not match (wrong key, or damaged data).
  Error open(const unsigned char* nonce, unsigned char* data, std::size_t size,
             const unsigned char* tag);

 private:
  struct ContextFree {
    void operator()(EVP_CIPHER_CTX* context) const;
  };
  explicit GcmCipher(EVP_CIPHER_CTX* context) : context_(context) {}

  std::unique_ptr<EVP_CIPHER_CTX, ContextFree> context_;
};

}  // namespace korvalen
