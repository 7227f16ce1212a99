// The names a backup archive may have, and the time each carries.
//
// korvalen_backup_YYYYMMDD_HHMMSS.tar.gz, optionally followed by ".enc".
// Retention only ever lists or deletes files and objects with such a name,
// so the rule is strict: the digits must be a real local date and time.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace korvalen {

// One stored backup: the file name, or an object's base name.
struct BackupRef {
  std::string name;

  bool operator==(const BackupRef&) const = default;
};

// The local time the name carries, or nothing when `name` is not a backup
// archive name (other text, or digits that are no real date and time such
// as month 13 or hour 25).
std::optional<std::chrono::system_clock::time_point> backupTimestamp(
    std::string_view name);

inline bool isBackupArchiveName(std::string_view name) {
  return backupTimestamp(name).has_value();
}

}  // namespace korvalen
