#include "backup/app_services.h"

#include <algorithm>

#include "core/log.h"

namespace korvalen {

StoppedServices stopAppContainers(KorvalenOps& ops) {
  log::info("Stopping Korvalen application services...");
  StoppedServices result;
  for (const std::string& service : kAppServiceStopOrder) {
    Expected<bool> running = ops.isServiceRunning(service);
    if (!running) {
      log::debug("Could not determine status of " + service + ": " +
                 running.error().message());
      continue;
    }
    if (!*running) continue;
    log::info("Stopping " + service + "...");
    if (Error err = ops.stopServices({service})) {
      result.error = wrapError(err, "failed to stop " + service);
      return result;
    }
    result.services.push_back(service);
  }
  log::info(result.services.empty() ? "No application services were running"
                                    : "Application services stopped");
  return result;
}

Error startAppContainers(KorvalenOps& ops,
                         const std::vector<std::string>& stopped) {
  if (stopped.empty()) return Error();
  log::info("Starting Korvalen application services...");
  std::vector<std::string> order;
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
  for (const std::string& service : order) {
    log::info("Starting " + service + "...");
    if (Error err = ops.startServices({service})) {
      return wrapError(err, "failed to start " + service);
    }
  }
  log::info("Application services started");
  return Error();
}

}  // namespace korvalen
