// The `backup` command group: `create`, `list` and `verify`, so that an
// operator can back up without making a bundle.
#pragma once

#include <memory>
#include <ostream>

#include "backup/backup_timings.h"
#include "backup/create_backup.h"
#include "cli/bound_flag.h"
#include "cli/command_tree.h"
#include "config/environment_lookup.h"
#include "env/korvalen_ops.h"

namespace korvalen::cli {

// The flags of `backup create`; each falls back to its variable.
struct BackupCreateFlags {
  TruthFlag force{"force", false};
  TextFlag neo4jMetadata{"neo4j-metadata", "all"};
  TruthFlag skipTaskManager{"skip-task-manager", false};
  TextFlag sleepAfter{"sleep-after", "0s"};
  TruthFlag redact{"redact", false};
  TruthFlag uploadS3{"upload-s3", false};
  TruthFlag keepLocal{"keep-local", false};
};

// The request the flags make: "invalid --neo4j-metadata: ..." for a value
// neo4j-admin does not take, "invalid --sleep-after ..." for a duration
// that does not parse or is negative.
Expected<BackupRequest> backupRequestFrom(const BackupCreateFlags& flags,
                                          const EnvironmentLookup& environment);

// `backup` alone prints its help. `create` makes a backup into the backup
// directory, `list` prints the stored backups newest first on `out`, and
// `verify ARCHIVE` checks an archive against its own checksums.
void attachBackupCommands(CommandTree& tree, KorvalenOps& ops,
                          const EnvironmentLookup& environment,
                          const BackupTimings& timings, std::ostream& out);

}  // namespace korvalen::cli
