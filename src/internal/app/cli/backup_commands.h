// The `backup` command group: `create`, `list`, `verify` and `prune`, so
// that an operator can back up without making a bundle.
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
  IntegerFlag retentionDays{"retention-days", 0};
  IntegerFlag retentionCount{"retention-count", 0};
  TruthFlag encrypt{"encrypt", false};
  TextFlag encryptionKey{"encryption-key", ""};
  TruthFlag uploadS3{"upload-s3", false};
  TruthFlag keepLocal{"keep-local", false};
};

// The flags of `backup prune`.
struct BackupPruneFlags {
  IntegerFlag retentionDays{"retention-days", 0};
  IntegerFlag retentionCount{"retention-count", 0};
  TruthFlag dryRun{"dry-run", false};
};

// The request the flags make: "invalid --neo4j-metadata: ..." for a value
// neo4j-admin does not take, "invalid --sleep-after ..." for a duration
// that does not parse or is negative.
Expected<BackupRequest> backupRequestFrom(const BackupCreateFlags& flags,
                                          const EnvironmentLookup& environment);

// `backup` alone prints its help. `create` makes a backup into the backup
// directory (and prunes old ones by its retention flags), `list` prints the
// stored backups newest first on `out`, `verify ARCHIVE [--key FILE]`
// checks an archive (an encrypted one with its private key) against its
// own checksums, `prune` applies retention without making a backup, and
// `keygen` and `decrypt` serve encrypted backups (cli/backup_key_commands.h).
void attachBackupCommands(CommandTree& tree, KorvalenOps& ops,
                          const EnvironmentLookup& environment,
                          const BackupTimings& timings, std::ostream& out);

}  // namespace korvalen::cli
