/*
 * Overrides three of the backup waits from environment variables, leaving every other field at its
 * default. The variables are read in turn, and the first invalid one ends the call.
 */
#include "backup/backup_timings.h"

namespace korvalen {
namespace {

Error readDuration(const EnvironmentLookup& environment, const char* name,
                   Duration& target) {
  const std::string text = environment(name);
  // An unset or empty variable keeps the default; for example, without KORVALEN_BACKUP_TASK_POLL
  // the poll stays at five seconds.
  if (text.empty()) return Error();
  Expected<Duration> parsed = parseDuration(text);
  if (!parsed) return wrapError(parsed.error(), std::string("invalid ") + name);
  if (*parsed < Duration::zero()) {
    return errorf("invalid {}: {} is negative", name, text);
  }
  target = *parsed;
  return Error();
}

}  // namespace

Expected<BackupTimings> backupTimingsFrom(
    const EnvironmentLookup& environment) {
  BackupTimings timings;
  if (Error err = readDuration(environment, "KORVALEN_BACKUP_COMMUNITY_PAUSE",
                               timings.communityPause)) {
    return err;
  }
  if (Error err = readDuration(environment, "KORVALEN_BACKUP_TASK_POLL",
                               timings.runningTasksPoll)) {
    return err;
  }
  if (Error err = readDuration(environment, "KORVALEN_BACKUP_NEO4J_STOP_LIMIT",
                               timings.neo4jStopLimit)) {
    return err;
  }
  return timings;
}

}  // namespace korvalen
