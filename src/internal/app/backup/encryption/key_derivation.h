// The AES key of an encrypted file, from the ECDH shared secret.
#pragma once

#include "backup/encryption/secret_bytes.h"
#include "core/error.h"

namespace korvalen {

// HKDF-SHA256 (RFC 5869) of `sharedSecret` with a salt of 32 zero bytes,
// the build's 20-byte label as info, and 32 bytes of output. Fails only
// when OpenSSL cannot run HKDF at all.
Expected<SecretBytes> hkdfSha256(const SecretBytes& sharedSecret);

}  // namespace korvalen
