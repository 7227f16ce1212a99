// Backing up the Neo4j database into <backup root>/database.
#pragma once

#include <string>
#include <string_view>

#include "backup/backup_timings.h"
#include "backup/cleanup_guard.h"
#include "backup/neo4j_edition.h"
#include "core/context.h"
#include "core/error.h"
#include "env/korvalen_ops.h"

namespace korvalen {

// The configured Neo4j database name (from the server's
// KORVALEN_DB_DATABASE) becomes the dump's file name here and in the
// container, and an argument of neo4j-admin: it must be one path component
// that does not start with "-". Otherwise "invalid Neo4j database name
// (KORVALEN_DB_DATABASE): ..." with the name quoted.
Error checkNeo4jDatabaseName(const std::string& name);

// What the Enterprise online backup takes along besides the data
// (`neo4j-admin database backup --include-metadata=`).
enum class Neo4jBackupMetadata { All, Users, Roles, None };

// "all", "users", "roles" or "none": the value neo4j-admin reads.
std::string_view neo4jBackupMetadataName(Neo4jBackupMetadata metadata);

// The value named exactly by `text`; otherwise an error naming the text and
// every accepted value.
Expected<Neo4jBackupMetadata> parseNeo4jBackupMetadata(std::string_view text);

// Enterprise: an online backup (`neo4j-admin database backup`) into the
// container's work directory, copied out; the work directory is removed
// afterwards.
Error backupNeo4jEnterprise(KorvalenOps& ops, const Context& ctx,
                            CleanupGuard& cleanup,
                            const std::string& backupRoot,
                            Neo4jBackupMetadata metadata);

// Community: the stop protocol (neo4j_stop.h), an offline dump while Neo4j
// is frozen, the dump copied out; the remote dump is removed and Neo4j
// resumed on every way out once it was stopped, under the clean-up's
// context.
Error backupNeo4jCommunity(KorvalenOps& ops, const Context& ctx,
                           CleanupGuard& cleanup, const std::string& backupRoot,
                           const BackupTimings& timings);

// The Community edition runs the Community procedure; every other edition,
// an unknown one too, the Enterprise one.
Error backupDatabase(KorvalenOps& ops, const Context& ctx,
                     CleanupGuard& cleanup, const std::string& backupRoot,
                     Neo4jBackupMetadata metadata, Neo4jEdition edition,
                     const BackupTimings& timings);

// Replaces the value of every AttributeValue node by a random UUID, one per
// distinct value: destructive.
Error redactDatabase(KorvalenOps& ops, const Context& ctx);

}  // namespace korvalen
