// Decrypting an encrypted backup archive into a new file.
#pragma once

#include <openssl/types.h>

#include <string>

#include "core/context.h"
#include "core/error.h"

namespace korvalen {

// Decrypts `input` (checked as DecryptingReader checks it) into a new file
// at `output`, written owner-only under a temporary name beside it and
// given its name only once every chunk and the file's end have been
// checked; never over anything at `output`. A failed call leaves no output
// file. Fails with "failed to decrypt <input>: <cause>"; a cancelled
// `ctx` ends it before the next chunk.
Error decryptFile(const Context& ctx, const std::string& input,
                  const std::string& output, EVP_PKEY* privateKey);

}  // namespace korvalen
