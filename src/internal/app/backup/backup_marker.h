// The backup's mark in the database container. The backup directory's lock
// only keeps out runs on the same machine with the same backup directory;
// the marker keeps out every other run against the deployment, from any
// machine, before anything is stopped.
#pragma once

#include <string_view>

#include "backup/backup_owner.h"
#include "backup/cleanup_guard.h"
#include "core/error.h"
#include "env/korvalen_ops.h"

namespace korvalen {

// Outside the work directory /tmp/korvalenops, which the Enterprise backup
// removes as a whole before the run is over.
inline constexpr const char* kBackupMarkerPath =
    "/tmp/korvalenops.backup.owner";

// Creates the marker holding `owner`, atomically and only where none is.
// A marker of another run refuses the backup with "another backup of
// <deployment> is already running (<owner>), as the marker ... says; if
// that run is gone, remove the marker: <command>". One left by a run of
// this machine whose process is gone (or that carries this process's own
// pid) is taken over with a warning. Its commands run under the run's
// `ctx`.
Error claimBackupMarker(KorvalenOps& ops, const Context& ctx,
                        const BackupOwner& owner, std::string_view backend,
                        std::string_view target);

// Removes the marker when it still holds `owner`, under the clean-up's
// context; a failure is logged.
void releaseBackupMarker(KorvalenOps& ops, const CleanupGuard& cleanup,
                         const BackupOwner& owner);

}  // namespace korvalen
