// SHA-256 checksums of the files of a backup.
#pragma once

#include <map>
#include <string>

#include "core/error.h"

namespace korvalen {

// The lower-case hexadecimal SHA-256 of the file's bytes, read as a stream.
Expected<std::string> calculateSHA256(const std::string& path);

// Every file below <root>/database by its root-relative path ("database/
// neo4j.dump"), then <root>/prefect.dump as "prefect.dump" unless
// `skipTaskManager` (a missing or directory prefect.dump is left out).
Expected<std::map<std::string, std::string>> calculateBackupChecksums(
    const std::string& backupRoot, bool skipTaskManager);

// Adds `key` with the digest of `path` to `checksums`; a file that does not
// exist, or is a directory, adds nothing.
Error calculateFileChecksum(const std::string& path, const std::string& key,
                            std::map<std::string, std::string>& checksums);

}  // namespace korvalen
