// The waits of a backup. The defaults are the operator-facing ones and no
// flag or variable of the released tool changes them: the pause before a
// Community backup is the operator's chance to abort. Tests hand in shorter
// ones (the command services carry them; the sim suites run an executable
// of their own that sets them).
#pragma once

#include <chrono>

#include "core/duration.h"

namespace korvalen {

struct BackupTimings {
  // Before a Community backup stops anything, so that the operator can
  // still abort.
  Duration communityPause = std::chrono::seconds(10);
  // Between two looks at the running tasks.
  Duration runningTasksPoll = std::chrono::seconds(5);
  // The watchdog's ready marker.
  Duration watchdogReadyLimit = std::chrono::seconds(5);
  Duration watchdogReadyPoll = std::chrono::milliseconds(200);
  // Neo4j's shutdown up to its freeze.
  Duration neo4jStopLimit = std::chrono::seconds(120);
  // Neo4j is frozen from the moment it stops until the dump starts, so the
  // stop is noticed within a fifth of a second rather than a second.
  Duration neo4jStopPoll = std::chrono::milliseconds(200);
  // Each command of the clean-up (resuming Neo4j, ending the watchdog,
  // removing remote dumps, starting services).
  Duration cleanupCallLimit = std::chrono::seconds(60);
  // A failing start or resume is tried this often in all, this far apart:
  // a transient failure (a killed `docker exec`) must not leave the
  // deployment down.
  int cleanupAttempts = 3;
  Duration cleanupRetryPause = std::chrono::seconds(2);
  // A snapshot backup's stream from a container fails when no data came
  // for this long: a dump that hangs must not hold the services stopped
  // and Neo4j frozen for ever.
  Duration streamIdleLimit = std::chrono::minutes(30);
};

}  // namespace korvalen
