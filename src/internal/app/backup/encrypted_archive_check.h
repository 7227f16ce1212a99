// Checking an encrypted backup archive with the recipient's private key.
#pragma once

#include <string>

#include "backup/backup_archives.h"
#include "core/context.h"
#include "core/error.h"

namespace korvalen {

// Decrypts the archive at `path` with the PKCS#8 PEM private key at
// `privateKeyPath` as a stream, in memory one chunk at a time, and checks
// the plain archive as verifyBackupArchive does; the plaintext never
// reaches the disk. The rest of the file after the archive's end is read
// as well, so every chunk's tag and the file's end are checked too. Fails
// with "failed to verify <path>: <cause>"; a cancelled `ctx` ends it.
Expected<VerifiedBackup> verifyEncryptedBackupArchive(
    const Context& ctx, const std::string& path,
    const std::string& privateKeyPath);

}  // namespace korvalen
