// The backups kept in the backup directory: listing them and checking one
// against its own checksums.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/io.h"

namespace korvalen {

struct StoredBackup {
  std::string path;
  std::string name;
  std::string timestamp;  // YYYYMMDD_HHMMSS, from the name
  bool encrypted = false;
  std::int64_t sizeBytes = 0;
  std::chrono::system_clock::time_point modified;
};

// Every korvalen_backup_<timestamp>.tar.gz[.enc] regular file of `dir`,
// newest first (by the timestamp in the name, then the name). A directory
// that does not exist holds none.
Expected<std::vector<StoredBackup>> listStoredBackups(const std::string& dir);

// What a verification found.
struct VerifiedBackup {
  std::string backupID;
  std::size_t filesChecked = 0;
};

// Reads the archive once: every file that backup_information.json lists
// must be in it with that SHA-256. Fails naming the first file that is
// missing or differs; an encrypted archive (".enc") is refused here:
// verifyEncryptedBackupArchive checks it with its key. Refused as well, naming
// the entry: an absolute name or one with a ".." component, a link or any entry
// that is neither a file nor a directory, checksums that are empty or leave out
// a listed component (database: a file below database/; task-manager-db:
// prefect.dump).
Expected<VerifiedBackup> verifyBackupArchive(const std::string& path);

// As verifyBackupArchive, for the tar.gz stream that `compressed` yields;
// `name` names the archive in messages. Reading stops at the archive's end.
Expected<VerifiedBackup> verifyBackupArchiveStream(Reader& compressed,
                                                   const std::string& name);

}  // namespace korvalen
