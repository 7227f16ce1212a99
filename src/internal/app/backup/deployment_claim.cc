/*
 * Takes the backup directory's lock and then the deployment's marker. The lock is kept in lock_
 * for the object's lifetime, while release undoes only the marker.
 */
#include "backup/deployment_claim.h"

#include <string>
#include <utility>

#include "backup/backup_marker.h"
#include "core/make_directories.h"

namespace korvalen {

Error DeploymentClaim::claim(KorvalenOps& ops, const Context& ctx) {
  Expected<EnvironmentBackend*> backend = ops.ensureBackend();
  if (!backend) return backend.error();
  const std::string name = (*backend)->name();
  const std::string target = (*backend)->info();
  const std::string& backupDir = ops.config().backupDir;
  // The directory must exist before BackupLock::acquire can take a lock in it.
  if (Error err = makeDirectories(backupDir, 0755)) {
    return wrapError(err, "failed to create backup parent directory");
  }
  Expected<BackupLock> lock =
      BackupLock::acquire(backupDir, name, target, owner_);
  if (!lock) return lock.error();
  lock_.emplace(std::move(*lock));
  // If this fails, lock_ stays held and markerClaimed_ stays false, so release then removes
  // nothing.
  if (Error err = claimBackupMarker(ops, ctx, owner_, name, target)) {
    return err;
  }
  markerClaimed_ = true;
  return Error();
}

void DeploymentClaim::release(KorvalenOps& ops, const CleanupGuard& cleanup) {
  // std::exchange clears the flag, so a second call to release does nothing.
  if (!std::exchange(markerClaimed_, false)) return;
  releaseBackupMarker(ops, cleanup, owner_);
}

}  // namespace korvalen
