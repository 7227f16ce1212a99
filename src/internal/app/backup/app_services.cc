/*
 * Stops the application services before a backup and later starts the ones it stopped.
 * stopAppContainers asks each service in kAppServiceStopOrder whether it runs and stops only those
 * that do. On the first failed stop it returns what it stopped so far plus the failing name.
 * startAppContainers arranges the given names by kAppServiceStartOrder and holds the clean-up
 * guard's shield for the whole sequence. Each start is retried according to the guard's timings;
 * if one still fails, the call stops there and names what is left and the command to start it.
 */
#include "backup/app_services.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>

#include "core/log.h"

namespace korvalen {

StoppedServices stopAppContainers(KorvalenOps& ops, const Context& ctx) {
  log::info("Stopping Korvalen application services...");
  StoppedServices result;
  for (const std::string& service : kAppServiceStopOrder) {
    Expected<bool> running = ops.isServiceRunning(ctx, service);
    // A service whose state is unknown is neither stopped nor recorded, so it is not started again
    // later either.
    if (!running) {
      log::debug("Could not determine status of " + service + ": " +
                 running.error().message());
      continue;
    }
    if (!*running) continue;
    log::info("Stopping " + service + "...");
    if (Error err = ops.stopServices(ctx, {service})) {
      result.failed = service;
      // The failed service is kept out of `services` and reported separately, so the caller can
      // decide to restart it as well.
      result.error = wrapError(err, "failed to stop " + service);
      return result;
    }
    result.services.push_back(service);
  }
  log::info(result.services.empty() ? "No application services were running"
                                    : "Application services stopped");
  return result;
}

namespace {

// One service, tried again while the clean-up's tries last.
Error startWithRetries(KorvalenOps& ops, CleanupGuard& cleanup,
                       const std::string& service) {
  const BackupTimings& timings = cleanup.timings();
  Error err;
  // The loop ends on success, after timings.cleanupAttempts tries, or once the clean-up context is
  // done. If pauseBeforeRetry returns false, it also gives up and returns the last error.
  for (int attempt = 1;; ++attempt) {
    err = ops.startServices(cleanup.context(), timings.cleanupCallLimit,
                            {service});
    if (!err || attempt >= timings.cleanupAttempts ||
        cleanup.context().done()) {
      return err;
    }
    log::warn(fmt::format("Failed to start {} (try {} of {}): {}; trying again",
                          service, attempt, timings.cleanupAttempts,
                          err.message()));
    if (!cleanup.pauseBeforeRetry()) return err;
  }
}

std::string joinNames(const std::vector<std::string>& names) {
  std::string joined;
  for (const std::string& name : names) {
    if (!joined.empty()) joined += ", ";
    joined += name;
  }
  return joined;
}

}  // namespace

Error startAppContainers(KorvalenOps& ops, CleanupGuard& cleanup,
                         const std::vector<std::string>& stopped) {
  if (stopped.empty()) return Error();
  std::unique_ptr<SignalScope> shield = cleanup.shield();
  log::info("Starting Korvalen application services...");
  std::vector<std::string> order;
  // Known services come first in start order, then any unknown names in the order given. For
  // example, {"korvalen-server", "cache", "x"} becomes cache, korvalen-server, x.
  for (const std::string& service : kAppServiceStartOrder) {
    if (std::find(stopped.begin(), stopped.end(), service) != stopped.end()) {
      order.push_back(service);
    }
  }
  for (const std::string& service : stopped) {
    if (std::find(order.begin(), order.end(), service) == order.end()) {
      order.push_back(service);
    }
  }
  for (auto it = order.begin(); it != order.end(); ++it) {
    log::info("Starting " + *it + "...");
    if (Error err = startWithRetries(ops, cleanup, *it)) {
      // `left` includes the service that just failed, so the message and the start command cover
      // it too.
      const std::vector<std::string> left(it, order.end());
      std::string hint = ops.manualStartCommand(left);
      // An empty hint adds nothing to the message.
      if (!hint.empty()) hint = "; start them with: " + hint;
      return wrapWithText(
          err, fmt::format("failed to start {}: {}; still stopped: {}{}", *it,
                           err.message(), joinNames(left), hint));
    }
  }
  log::info("Application services started");
  return Error();
}

}  // namespace korvalen
