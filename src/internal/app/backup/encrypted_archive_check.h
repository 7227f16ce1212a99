// Checking an encrypted backup archive with the recipient's private key.
#pragma once

#include <string>

#include "backup/backup_archives.h"
#include "core/context.h"
#include "core/error.h"

namespace korvalen {

// Decrypts the archive at `path` with the PKCS#8 PEM private key at
// `privateKeyPath` into an owner-only directory of its own below
// `temporaryDir`, checks the plain archive as verifyBackupArchive does, and
// removes the directory on every way out. Fails with "failed to verify
// <path>: <cause>".
Expected<VerifiedBackup> verifyEncryptedBackupArchive(
    const Context& ctx, const std::string& path,
    const std::string& privateKeyPath, const std::string& temporaryDir);

}  // namespace korvalen
