// What a backup archive says about itself: backup_information.json, and
// the archive's name.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/error.h"

namespace korvalen {

inline constexpr std::int64_t kBackupMetadataVersion = 2025111200;
inline constexpr const char* kBackupMetadataFile = "backup_information.json";
inline constexpr const char* kBackupArchivePrefix = "korvalen_backup_";
inline constexpr const char* kBackupArchiveSuffix = ".tar.gz";

struct BackupMetadata {
  std::int64_t metadataVersion = kBackupMetadataVersion;
  std::string backupID;
  std::string createdAt;
  std::string toolVersion;
  std::string korvalenVersion;
  std::vector<std::string> components;
  // Backup-relative path to lower-case hexadecimal SHA-256; kept sorted.
  std::map<std::string, std::string> checksums;
  std::string neo4jEdition;
  bool redacted = false;
  bool encrypted = false;
};

// "korvalen_backup_" + `time` in local time as YYYYMMDD_HHMMSS + ".tar.gz".
std::string backupFilenameAt(std::chrono::system_clock::time_point time);

// The file name without a trailing ".tar.gz" (names of six characters or
// fewer are kept whole).
std::string backupIDFromFilename(const std::string& filename);

// A record created now by this build: components "database" and, when the
// task-manager database is included, "task-manager-db"; the edition lower
// case. Checksums, redacted and encrypted are the caller's to set.
BackupMetadata createBackupMetadata(const std::string& backupID,
                                    bool includeTaskManager,
                                    const std::string& korvalenVersion,
                                    const std::string& edition);

// The JSON text: keys in field order, four-space indent, checksum keys in
// ascending byte order, "checksums" and "neo4j_edition" left out when
// empty, "redacted" and "encrypted" when false, no final newline.
Expected<std::string> encodeBackupMetadata(const BackupMetadata& metadata);

// Reads the JSON text back, for verification: fails with "invalid backup
// metadata: ..." when a member is missing or of the wrong type.
Expected<BackupMetadata> decodeBackupMetadata(const std::string& text);

}  // namespace korvalen
