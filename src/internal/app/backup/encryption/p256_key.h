// P-256 keys through OpenSSL's EVP interfaces: the recipient's public key,
// the ephemeral key of each encrypted file, and the ECDH between them.
#pragma once

#include <openssl/types.h>

#include <memory>
#include <string>
#include <string_view>

#include "backup/encryption/secret_bytes.h"
#include "core/error.h"

namespace korvalen {

struct PkeyFree {
  void operator()(EVP_PKEY* key) const;
};
// A private key held this way is wiped by OpenSSL when freed.
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

// A P-256 public key checked to be a point of the curve.
class PublicKey {
 public:
  // The uncompressed point: 0x04, X, Y (65 bytes).
  const std::string& point() const { return point_; }
  EVP_PKEY* pkey() const { return pkey_.get(); }

 private:
  friend Expected<PublicKey> publicKeyFromPoint(std::string_view point);
  PublicKey(std::string point, std::shared_ptr<EVP_PKEY> pkey)
      : point_(std::move(point)), pkey_(std::move(pkey)) {}

  std::string point_;
  std::shared_ptr<EVP_PKEY> pkey_;
};

// The key of a 65-byte uncompressed point. Fails with "invalid public key
// length: expected 65 bytes, got N", "invalid public key format: expected
// uncompressed point (0x04 prefix), got 0xNN" or "invalid P-256 public key:
// <reason>".
Expected<PublicKey> publicKeyFromPoint(std::string_view point);

// A new key pair from the system's random source.
Expected<PkeyPtr> generateP256Key();

// The uncompressed public point of a P-256 key (public or private).
Expected<std::string> publicPointOf(EVP_PKEY* key);

// True when `key` is a P-256 key.
bool isP256Key(EVP_PKEY* key);

// The X coordinate of own * peer (32 bytes).
Expected<SecretBytes> ecdhSharedSecret(EVP_PKEY* own, EVP_PKEY* peer);

}  // namespace korvalen
