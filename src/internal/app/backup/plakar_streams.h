// The content of the database snapshots: each a stream from a command in
// the database's container, opened only when the engine reads it, failing
// when it stays idle too long, and closed with the step that puts the
// container back as it was.
#pragma once

#include <string>

#include "backup/backup_timings.h"
#include "backup/cleanup_guard.h"
#include "backup/neo4j_backup.h"
#include "backup/plakar_importer.h"
#include "core/context.h"
#include "core/error.h"
#include "env/korvalen_ops.h"

namespace korvalen {

// What the streams of one run share. The streams run their commands under
// `ctx`, the run's context; what they owe on closing runs under the
// clean-up's context, which no stop signal of the run cancels.
struct StreamRun {
  KorvalenOps& ops;
  const Context& ctx;
  CleanupGuard& cleanup;
  const BackupTimings& timings;
};

// The Neo4j content: for the edition text "community" (any case) the
// Community dump, for every other text the Enterprise one. Fails when the
// configured database name cannot be an argument of neo4j-admin.
//
// Enterprise: an uncompressed online backup into /tmp/korvalenops in the
// container, streamed as `tar cf - -C /tmp korvalenops`; the directory is
// removed when the stream is closed (or when the stream cannot start).
//
// Community: Neo4j is stopped and frozen (neo4j_stop.h), and
// `neo4j-admin database dump --to-stdout` is streamed; closing the stream
// resumes Neo4j, as does a stream that cannot start. A failed resume is
// logged and never changes a result.
Expected<DataFunction> neo4jStreamFactory(const StreamRun& run,
                                          const std::string& edition,
                                          Neo4jBackupMetadata metadata);

// `pg_dump -Fc -Z0` of the task-manager database, the password on the
// command's standard input.
DataFunction postgresStream(const StreamRun& run);

}  // namespace korvalen
