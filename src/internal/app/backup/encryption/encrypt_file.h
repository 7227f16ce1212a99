// Encrypting a finished backup archive to a recipient's public key.
#pragma once

#include <string>

#include "backup/encryption/p256_key.h"
#include "core/context.h"
#include "core/error.h"

namespace korvalen {

// Encrypts the file at `input` into a new file at `output` (see
// encryption_format.h): a fresh ephemeral key, ECDH with `recipient`,
// HKDF-SHA256, and AES-256-GCM over 4 MiB chunks, each with a fresh nonce.
// The output is written owner-only under a temporary name beside `output`
// and takes its name only when complete, never over anything there; a
// failed call leaves no output file. The input is read once and never
// changed; memory holds two chunks (the next one is read while this one
// is sealed and written out piece by piece). An input that ends before its
// size at the start, or grows meanwhile, fails the call: the result would not
// decrypt to the input. A cancelled `ctx` ends the call before the next
// chunk, leaving no output file.
Error encryptFile(const Context& ctx, const std::string& input,
                  const std::string& output, const PublicKey& recipient);

}  // namespace korvalen
