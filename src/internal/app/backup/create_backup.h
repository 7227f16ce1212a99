// A consistent backup of the deployment: the Neo4j database and the task
// manager's PostgreSQL database, with metadata and checksums, packed as
// korvalen_backup_<local time>.tar.gz in the backup directory.
#pragma once

#include <string>

#include "backup/backup_timings.h"
#include "backup/neo4j_backup.h"
#include "backup/retention/s3_backend_factory.h"
#include "config/configuration.h"
#include "core/context.h"
#include "core/duration.h"
#include "core/error.h"
#include "env/korvalen_ops.h"

namespace korvalen {

struct BackupRequest {
  // Skip the wait for running tasks; needed to confirm `redact`.
  bool force = false;
  // What the Enterprise online backup takes along.
  Neo4jBackupMetadata neo4jMetadata = Neo4jBackupMetadata::All;
  bool skipTaskManager = false;
  // Paused before returning, when positive.
  Duration sleepAfter = Duration::zero();
  bool redact = false;
  // Encrypt the finished archive to the recipient's public key: the key in
  // `encryptionKeyPath`, or the built-in key when that is empty. A key
  // path alone turns encryption on too.
  bool encrypt = false;
  std::string encryptionKeyPath;

  bool encrypted() const { return encrypt || !encryptionKeyPath.empty(); }

  // Upload the finished archive to the configured S3 bucket, and then
  // delete the local file unless `keepLocal`; retention then prunes the
  // bucket too.
  bool uploadToS3 = false;
  bool keepLocal = false;
  // Makes the S3 client retention prunes the bucket with.
  S3BackendFactory s3Backend;

  // What a bundle's backup asks for: force on, metadata "all", everything
  // optional off.
  static BackupRequest standard();
};

// What makes a request impossible before anything has run: `redact`
// without `force`, and for an archive encryption without a key file in a
// build without a built-in key or an upload without a bucket, which must
// not be found missing only after the services were stopped or the archive
// written. With the snapshot backend (`config.backend` "plakar") only
// `redact` without `force` is refused: the archive's options do not apply.
Error checkBackupRequest(const BackupRequest& request,
                         const Configuration& config);

// Uploads a finished backup file to the configured bucket with credentials
// from `environment` (30 minutes at most, less when ctx ends first) and
// returns "s3://<bucket>/<key>".
Expected<std::string> uploadBackupToS3(const Configuration& config,
                                       const EnvironmentLookup& environment,
                                       const Context& ctx,
                                       const std::string& path);

// Makes the backup, after checkBackupRequest; with the snapshot backend the
// snapshots of plakar_backup.h instead of an archive (retention is then
// skipped with a warning). On the Community edition the
// application services are stopped first and started again as the very last
// step, on every way out.
//
// `ctx` ends the waits (the pause before a Community backup, the task and
// Neo4j polls) and the steps still to come when it is cancelled; whatever
// was stopped or frozen is still started or resumed. It also ends the
// pruning of old backups (`config().retention`) between two deletions.
//
// The archive takes the name of the current second, or of the next second
// whose name is free: nothing already in the backup directory is ever
// replaced.
Error createBackup(KorvalenOps& ops, const Context& ctx,
                   const BackupRequest& request, const BackupTimings& timings);

}  // namespace korvalen
