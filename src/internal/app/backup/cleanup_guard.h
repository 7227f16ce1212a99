// What a backup owes on its way out (resuming Neo4j, ending the stop
// watchdog, removing remote dumps, starting the services it stopped) has to
// happen also when a stop signal ended the backup. The signal cancelled the
// run's context, so the clean-up runs under a context of its own, each
// command with its own limit.
//
// An operator who sends another stop signal while the clean-up runs is told
// that the services are being started again and that one more signal
// leaves them stopped; that one gives the clean-up up.
#pragma once

#include <atomic>
#include <memory>

#include "backup/backup_timings.h"
#include "core/context.h"
#include "core/signals.h"

namespace korvalen {

class CleanupGuard {
 public:
  // `run` is the backup's own context: when a signal ended it, the next
  // signal is the operator's second.
  CleanupGuard(const Context& run, const BackupTimings& timings);
  CleanupGuard(const CleanupGuard&) = delete;
  CleanupGuard& operator=(const CleanupGuard&) = delete;

  // Done only once the clean-up was given up.
  const Context& context() const { return own_.context; }
  const BackupTimings& timings() const { return timings_; }

  // While the returned scope lives, stop signals come to the guard instead
  // of ending the run, and commands started without a context of their own
  // run under the guard's. Scopes of one guard may nest.
  [[nodiscard]] std::unique_ptr<SignalScope> shield();

  // Waits `timings().cleanupRetryPause` unless the clean-up is given up
  // meanwhile; false then.
  bool pauseBeforeRetry() const;

 private:
  void onSignal();

  Context run_;
  const BackupTimings& timings_;
  ContextAndCancel own_;
  std::atomic<int> signals_{0};
};

}  // namespace korvalen
