// One backup of a deployment at a time, whatever it writes to: the backup
// directory's lock keeps out other runs on this machine, the marker in the
// database container every other run against the deployment. Both are
// taken before anything is stopped or frozen, since two backups would
// interleave their stops, freezes and restarts.
#pragma once

#include <optional>

#include "backup/backup_lock.h"
#include "backup/backup_owner.h"
#include "backup/cleanup_guard.h"
#include "core/context.h"
#include "core/error.h"
#include "env/korvalen_ops.h"

namespace korvalen {

class DeploymentClaim {
 public:
  explicit DeploymentClaim(BackupOwner owner) : owner_(std::move(owner)) {}

  // Creates the backup directory if needed, takes its lock for the
  // deployment, then claims the marker; the lock stays with this object.
  // The environment must have been detected.
  Error claim(KorvalenOps& ops, const Context& ctx);

  // Removes the marker if `claim` placed it, under the clean-up's context.
  // Call once on the way out, after the services are started again.
  void release(KorvalenOps& ops, const CleanupGuard& cleanup);

 private:
  const BackupOwner owner_;
  std::optional<BackupLock> lock_;
  bool markerClaimed_ = false;
};

}  // namespace korvalen
