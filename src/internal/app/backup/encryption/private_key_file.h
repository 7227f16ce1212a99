// The recipient's private key as a PKCS#8 PEM file: made by `backup
// keygen`, read by the decryption.
#pragma once

#include <string>

#include "backup/encryption/p256_key.h"
#include "core/error.h"

namespace korvalen {

// A P-256 private key from a PKCS#8 PEM file (unencrypted). The file's text
// is wiped from memory once read. Fails with "failed to read private key
// file: <cause>" or "invalid private key file <path>: <why>".
Expected<PkeyPtr> loadPrivateKeyFromFile(const std::string& path);

// Makes a new P-256 key pair, writes its private key as PKCS#8 PEM into a
// new file at `path` (0600; anything at `path` already, a link included,
// fails it and stays as it is) and returns the public key in the key-file
// form: base64 of the uncompressed point. A failed call leaves no file.
Expected<std::string> generateKeyPairFile(const std::string& path);

}  // namespace korvalen
