// Pruning old backups at every place they are kept.
//
// A plan lists each location and splits its backups into kept and
// prunable; the execution deletes the prunable ones. Each location has an
// outcome of its own: a location that cannot be listed is left alone and
// reported, and the others are still pruned. Failures are joined into one
// error, one line each.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "backup/retention/backup_names.h"
#include "backup/retention/retention_policy.h"
#include "backup/retention/storage_location.h"
#include "config/configuration.h"
#include "core/context.h"
#include "core/error.h"

namespace korvalen {

// What retention did, or would do, at one location.
struct PruneOutcome {
  std::string location;
  std::vector<BackupRef> kept;        // newest first
  std::vector<BackupRef> candidates;  // newest first
  std::vector<BackupRef> deleted;     // in deletion order
  Error err;                          // "retention failed at <location>: ..."
};

struct RetentionPlanEntry {
  StorageLocation* location = nullptr;
  PruneOutcome outcome;
};

struct RetentionPlan {
  std::vector<RetentionPlanEntry> entries;
  // Every listing failure, one line each; success when none.
  Error err;
};

// Outcomes in the order of the locations, and their failures joined.
struct RetentionResult {
  std::vector<PruneOutcome> outcomes;
  Error err;
};

// Lists every location in order and applies the policy as of `now` (one
// instant for all of them). A location that cannot be listed gets an
// outcome with only its name and "retention failed at <name>: <cause>".
RetentionPlan planRetention(const Context& ctx,
                            const std::vector<StorageLocation*>& locations,
                            const RetentionConfig& policy,
                            TimePoint now = std::chrono::system_clock::now());

// Deletes the entry's candidates in order; a failed deletion is warned
// about and the next is still tried. An outcome that failed already is
// returned as it is. A cancelled `ctx` stops before the next deletion.
PruneOutcome execute(const Context& ctx, RetentionPlanEntry entry);

// Moves the backup `name` from the candidates to the kept of every entry
// that has it: the backup a run has just made is never pruned by the
// retention that follows it, even where other names carry a later time (a
// stray file from the future, a clock set back) and so count as newer.
// When such names are why it was a candidate, warns naming them. The
// choice for every other backup stays as the plan made it.
void keepBackupJustMade(std::vector<RetentionPlanEntry>& entries,
                        std::string_view name);

RetentionResult executeRetentionPlan(const Context& ctx,
                                     std::vector<RetentionPlanEntry> entries);

// "Retention at <location>: N backup(s) kept, M candidate(s) to prune".
void reportRetentionPlan(const std::vector<RetentionPlanEntry>& entries);
// "Would prune backup <name> from <location> (dry run)", per candidate.
void reportRetentionCandidates(const std::vector<RetentionPlanEntry>& entries);

// Plans, then with `apply` reports and deletes; without it (a dry run)
// reports the candidates and the plan and deletes nothing.
RetentionResult applyRetention(
    const Context& ctx, const std::vector<StorageLocation*>& locations,
    const RetentionConfig& policy, bool apply,
    TimePoint now = std::chrono::system_clock::now());

}  // namespace korvalen
