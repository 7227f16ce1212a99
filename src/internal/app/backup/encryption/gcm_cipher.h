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

  // Encrypts `size` bytes at `data` in place and writes the 16-byte tag to
  // `tag`.
  Error seal(const unsigned char* nonce, unsigned char* data, std::size_t size,
             unsigned char* tag);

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
