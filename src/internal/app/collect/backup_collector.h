// The "backup" collector: a standard backup of the deployment made beside
// the bundle; the archive's path becomes the manifest entry's artifact.
#pragma once

#include <string>
#include <vector>

#include "collect/collector.h"
#include "core/error.h"

namespace korvalen {

// The paths of the korvalen_backup_*.tar.gz entries of `dir`, in ascending
// byte order. A directory that does not exist yet holds none. Fails with
// "failed to list backup archives in <dir>: ...".
Expected<std::vector<std::string>> listBackupArchives(const std::string& dir);

// The greatest path of `after` that `before` lacks, or empty. Archive names
// carry their timestamp, so this is the archive the backup just wrote.
std::string newestNewArchive(const std::vector<std::string>& before,
                             const std::vector<std::string>& after);

// The default runner: `engine`'s standard backup, in the configured backup
// directory. The result is the new archive's absolute path, or empty when
// the backup wrote no archive there (the Plakar backend keeps its
// snapshots elsewhere).
Expected<std::string> runStandardBackup(CollectContext& cc,
                                        const BackupEngine& engine);

// Skipped unless asked for; a runner failure fails the collector with
// "backup failed: ...".
Collector includeBackupCollector(BackupRunner runner);

}  // namespace korvalen
