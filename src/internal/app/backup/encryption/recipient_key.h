// The recipient public key of an encryption: from a key file, from its
// base64 text, or built into the program.
#pragma once

#include <string>
#include <string_view>

#include "backup/encryption/p256_key.h"
#include "core/error.h"

namespace korvalen {

// The key from the file at `path`, or the built-in key when `path` is
// empty. A build without a built-in key refuses the empty path, naming
// the --encryption-key flag: encrypting to a key nobody holds would make a
// backup nobody can read.
Expected<PublicKey> loadEncryptionKey(const std::string& path);

// True when this build carries a built-in recipient key.
bool hasBuiltInRecipientKey();

// The key in a key file: its base64 text with white space around it
// ignored. Fails with "failed to read public key file: <cause>".
Expected<PublicKey> loadPublicKeyFromFile(const std::string& path);

// The key of a base64 text (88 characters for the 65-byte point). Fails
// with "invalid base64 public key: <cause>" or as publicKeyFromPoint.
Expected<PublicKey> loadPublicKeyFromBase64(std::string_view text);

}  // namespace korvalen
