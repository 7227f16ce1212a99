// Dumping the task manager's PostgreSQL database into the backup.
#pragma once

#include <string>

#include "backup/cleanup_guard.h"
#include "core/error.h"
#include "env/korvalen_ops.h"

namespace korvalen {

// "/tmp" when a file can be created there in the service's container, else
// "/run" when it can there, else "/tmp" anyway (with a warning).
std::string getWritableTempDir(KorvalenOps& ops, const Context& ctx,
                               const std::string& service);

// `pg_dump -Fc` over TCP inside task-manager-db, the password in the
// command's environment only (PGPASSWORD), copied to
// <backup root>/prefect.dump; the remote dump is removed afterwards, under
// the clean-up's context.
Error backupTaskManagerDB(KorvalenOps& ops, const Context& ctx,
                          CleanupGuard& cleanup, const std::string& backupRoot);

}  // namespace korvalen
