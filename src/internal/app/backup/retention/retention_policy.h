// Which backups a retention policy keeps.
//
// Two rules that add up: keep what is younger than `days` days, keep the
// `count` newest. The newest backup is always kept, so a policy can never
// leave a location without a backup. A rule of 0 or less is off; with
// both off nothing is pruned.
#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>
#include <vector>

#include "backup/retention/backup_names.h"
#include "config/configuration.h"

namespace korvalen {

using TimePoint = std::chrono::system_clock::time_point;

// Whether any rule of `policy` is on.
bool retentionEnabled(const RetentionConfig& policy);

// Newest first by the time in the name; within one second the name in
// descending byte order (the ".tar.gz.enc" before the ".tar.gz"). Names
// without a valid time sort last.
void sortBackupRefsNewestFirst(std::vector<BackupRef>& refs);

// Whether the backup `name` at `index` of the newest-first order stays:
// the newest does; one younger than `days` days (strictly) does; one of
// the `count` newest does.
bool retentionKeeps(std::string_view name, std::size_t index,
                    const RetentionConfig& policy, TimePoint now);

struct RetentionSelection {
  std::vector<BackupRef> kept;        // newest first
  std::vector<BackupRef> candidates;  // newest first
};

// Splits `refs` (in any order) into what the policy keeps and what it
// prunes. With both rules off everything is kept. A name that is not a
// backup archive name is in neither list.
RetentionSelection selectPrunable(std::vector<BackupRef> refs,
                                  const RetentionConfig& policy, TimePoint now);

}  // namespace korvalen
