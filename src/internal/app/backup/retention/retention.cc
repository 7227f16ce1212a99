/*
 * Plans and carries out retention across locations: planRetention lists each location and lets
 * selectPrunable split its backups into kept and candidates. execute deletes one entry's
 * candidates, and applyRetention ties the two together with logging, deleting only when asked.
 * Each failure lives in its location's PruneOutcome, and the plan and result errors are joins
 * built by joinErrorLines.
 */
#include "backup/retention/retention.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <optional>

#include <utility>

#include "core/log.h"

namespace korvalen {
namespace {

// Several failures as one, a line each, every one kept in the chain.
Error joinErrorLines(std::vector<Error> errors) {
  // Successes are dropped. A single failure is returned unchanged, and several become an ErrorNode
  // holding them all, with their texts joined by newlines; for example failure A, a success and
  // failure C give A and C on two lines.
  std::vector<Error> failures;
  std::string text;
  for (Error& err : errors) {
    if (!err) continue;
    if (!failures.empty()) text += "\n";
    text += err.message();
    failures.push_back(std::move(err));
  }
  if (failures.empty()) return Error();
  if (failures.size() == 1) return std::move(failures.front());
  return Error::of<ErrorNode>(std::move(text), std::move(failures));
}

// Looks at every outcome's failure (the join carries them on) once the
// outcomes are where they stay.
Error joinOutcomeErrors(const std::vector<PruneOutcome>& outcomes) {
  std::vector<Error> errors;
  for (const PruneOutcome& outcome : outcomes) errors.push_back(outcome.err);
  return joinErrorLines(std::move(errors));
}

Expected<std::vector<BackupRef>> listUnlessStopped(const Context& ctx,
                                                   StorageLocation& location) {
  // A cancelled context becomes this location's listing failure, so every location after a
  // cancellation still gets an outcome, and none of them is listed.
  if (Error stopped = ctx.err()) return stopped;
  return location.list(ctx);
}

Error failedAt(const std::string& location, const Error& cause) {
  return wrapf(cause, "retention failed at {}", location);
}

}  // namespace

RetentionPlan planRetention(const Context& ctx,
                            const std::vector<StorageLocation*>& locations,
                            const RetentionConfig& policy, TimePoint now) {
  RetentionPlan plan;
  for (StorageLocation* location : locations) {
    // The name is set before listing so that a location that fails still reports where it failed.
    RetentionPlanEntry entry{.location = location, .outcome = {}};
    entry.outcome.location = location->name();
    Expected<std::vector<BackupRef>> refs = listUnlessStopped(ctx, *location);
    if (!refs) {
      entry.outcome.err = failedAt(entry.outcome.location, refs.error());
    } else {
      RetentionSelection selection =
          selectPrunable(std::move(*refs), policy, now);
      entry.outcome.kept = std::move(selection.kept);
      entry.outcome.candidates = std::move(selection.candidates);
    }
    plan.entries.push_back(std::move(entry));
  }
  std::vector<Error> failures;
  for (const RetentionPlanEntry& entry : plan.entries) {
    failures.push_back(entry.outcome.err);
  }
  plan.err = joinErrorLines(std::move(failures));
  return plan;
}

// Takes the entry by value and moves its outcome out; the location pointer is read from the entry,
// which that move leaves intact.
PruneOutcome execute(const Context& ctx, RetentionPlanEntry entry) {
  PruneOutcome outcome = std::move(entry.outcome);
  // A listing failure means no candidates were chosen, so nothing is deleted at that location.
  if (outcome.err) return outcome;
  std::vector<Error> failures;
  for (const BackupRef& candidate : outcome.candidates) {
    // Between deletions, not during one: a stop leaves every backup
    // either whole or gone.
    if (Error stopped = ctx.err()) {
      // The stop is joined into this location's failures; candidates not yet reached never enter
      // deleted.
      failures.push_back(stopped);
      break;
    }
    if (Error err = entry.location->remove(ctx, candidate)) {
      log::warn(fmt::format("Failed to prune backup {} from {}: {}",
                            candidate.name, outcome.location, err.message()));
      failures.push_back(err);
      continue;
    }
    log::info(fmt::format("Pruned backup {} from {}", candidate.name,
                          outcome.location));
    // deleted records only the removals that succeeded, in the order they were made, so it can be
    // shorter than candidates.
    outcome.deleted.push_back(candidate);
  }
  outcome.err = failedAt(outcome.location, joinErrorLines(std::move(failures)));
  return outcome;
}

void keepBackupJustMade(std::vector<RetentionPlanEntry>& entries,
                        std::string_view name) {
  // When the name carries no valid time, no kept backup counts as later and no warning is given,
  // but the move still happens.
  const std::optional<TimePoint> madeAt = backupTimestamp(name);
  for (RetentionPlanEntry& entry : entries) {
    PruneOutcome& outcome = entry.outcome;
    const auto found =
        std::find_if(outcome.candidates.begin(), outcome.candidates.end(),
                     [&](const BackupRef& ref) { return ref.name == name; });
    if (found == outcome.candidates.end()) continue;
    std::vector<std::string> later;
    for (const BackupRef& ref : outcome.kept) {
      const std::optional<TimePoint> time = backupTimestamp(ref.name);
      // Only kept names strictly later than the new backup are named; equal times and unparsable
      // names are not.
      if (madeAt && time && *time > *madeAt) later.push_back(ref.name);
    }
    if (!later.empty()) {
      log::warn(fmt::format(
          "Keeping backup {} just made at {}: dated later than it and so "
          "counted as newer: {}",
          name, outcome.location, fmt::join(later, ", ")));
    }
    // The move comes before the erase. The iterator still points into candidates, and kept is a
    // different vector, so the push does not invalidate it.
    outcome.kept.push_back(std::move(*found));
    outcome.candidates.erase(found);
    // Restores the newest-first order of kept, since the rescued backup was appended at the end.
    sortBackupRefsNewestFirst(outcome.kept);
  }
}

RetentionResult executeRetentionPlan(const Context& ctx,
                                     std::vector<RetentionPlanEntry> entries) {
  RetentionResult result;
  for (RetentionPlanEntry& entry : entries) {
    result.outcomes.push_back(execute(ctx, std::move(entry)));
  }
  result.err = joinOutcomeErrors(result.outcomes);
  return result;
}

void reportRetentionPlan(const std::vector<RetentionPlanEntry>& entries) {
  for (const RetentionPlanEntry& entry : entries) {
    log::info(fmt::format(
        "Retention at {}: {} backup(s) kept, {} candidate(s) to prune",
        entry.outcome.location, entry.outcome.kept.size(),
        entry.outcome.candidates.size()));
  }
}

void reportRetentionCandidates(const std::vector<RetentionPlanEntry>& entries) {
  for (const RetentionPlanEntry& entry : entries) {
    for (const BackupRef& candidate : entry.outcome.candidates) {
      log::info(fmt::format("Would prune backup {} from {} (dry run)",
                            candidate.name, entry.outcome.location));
    }
  }
}

RetentionResult applyRetention(const Context& ctx,
                               const std::vector<StorageLocation*>& locations,
                               const RetentionConfig& policy, bool apply,
                               TimePoint now) {
  RetentionPlan plan = planRetention(ctx, locations, policy, now);
  if (apply) {
    // The listing failures reach the caller in their outcomes.
    consumeError(std::move(plan.err));
    reportRetentionPlan(plan.entries);
    return executeRetentionPlan(ctx, std::move(plan.entries));
  }
  // A dry run logs each candidate first and then the summary. It never calls remove, so every
  // deleted list stays empty.
  reportRetentionCandidates(plan.entries);
  reportRetentionPlan(plan.entries);
  RetentionResult result;
  for (RetentionPlanEntry& entry : plan.entries) {
    result.outcomes.push_back(std::move(entry.outcome));
  }
  // The planning failures again, now owned by the outcomes returned.
  consumeError(std::move(plan.err));
  result.err = joinOutcomeErrors(result.outcomes);
  return result;
}

}  // namespace korvalen
