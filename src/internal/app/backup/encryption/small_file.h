// Reading a key file, which is small, into memory that is wiped after use.
#pragma once

#include <string>

#include "backup/encryption/secret_bytes.h"
#include "core/error.h"

namespace korvalen {

// The whole file at `path`; a file over 64 KiB is no key file and fails
// with "<path> is larger than 65536 bytes".
Expected<SecretBytes> readKeyFile(const std::string& path);

}  // namespace korvalen
