/*
 * Runs the clean-up under its own cancellable context, detached from the run's, and counts the
 * stop signals taken while a shield is alive.
 */
#include "backup/cleanup_guard.h"

#include "core/log.h"

namespace korvalen {

CleanupGuard::CleanupGuard(const Context& run, const BackupTimings& timings)
    : run_(run), timings_(timings), own_(withCancel(Context::background())) {}

std::unique_ptr<SignalScope> CleanupGuard::shield() {
  return std::make_unique<SignalScope>(context(), [this](int) { onSignal(); });
}

bool CleanupGuard::pauseBeforeRetry() const {
  return !context().waitFor(timings_.cleanupRetryPause);
}

void CleanupGuard::onSignal() {
  // Only the first signal the guard takes just warns, worded by whether the run's context is
  // already done. Any later one cancels the guard's context, so pauseBeforeRetry returns false.
  if (signals_.fetch_add(1) == 0) {
    log::warn(run_.done()
                  ? "Stop signal received again: starting the stopped "
                    "services again and resuming Neo4j before exiting; a "
                    "third signal would leave them stopped"
                  : "Stop signal received: starting the stopped services "
                    "again and resuming Neo4j before exiting; another "
                    "signal would leave them stopped");
    return;
  }
  log::error(
      "Clean-up given up: services that were not started again stay "
      "stopped and Neo4j may stay frozen");
  own_.cancel();
}

}  // namespace korvalen
