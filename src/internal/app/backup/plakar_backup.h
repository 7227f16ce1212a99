// A backup as snapshots: each component streams from its container into
// the snapshot repository, one snapshot per component, none of it through
// the local disk. The snapshots of one run form a group tied together by
// the backup id in their names and tags.
#pragma once

#include <string>
#include <vector>

#include "backup/backup_metadata.h"
#include "backup/backup_timings.h"
#include "backup/create_backup.h"
#include "backup/plakar_repository.h"
#include "core/context.h"
#include "core/error.h"
#include "env/korvalen_ops.h"

namespace korvalen {

// The tags of a component's snapshot, in this order: backup id, component,
// status, product version, tool version, Neo4j edition, the components
// joined by ",", and "korvalen.redacted=true" when the metadata says so.
std::vector<std::string> buildSnapshotTags(const BackupMetadata& metadata,
                                           const std::string& component,
                                           const std::string& backupID,
                                           const std::string& status);

// Warns that the group is incomplete when some of its snapshots were
// committed before a failure; says nothing when none were.
void logIncompleteBackup(const std::vector<std::string>& created,
                         std::size_t total, const std::string& backupID);

// The snapshot backup into the repository of `config().plakar`: snapshots
// "neo4j", "postgres" (unless `request.skipTaskManager`) and "metadata",
// named <backup id>_<component>. Encryption, upload and retention do not
// apply. A failure ends the run at its step; snapshots committed before it
// stay, and the incomplete group is reported once.
//
// On the Community edition the application services are stopped before
// the first snapshot and started again at the very end, after the
// repository was closed; Neo4j itself is frozen only while its stream is
// read. What was stopped or frozen is started or resumed under the
// clean-up's context, also after a stop signal ended `ctx`.
Error createPlakarBackup(KorvalenOps& ops, const Context& ctx,
                         const BackupRequest& request,
                         const BackupTimings& timings,
                         const SnapshotEngine& engine);

}  // namespace korvalen
