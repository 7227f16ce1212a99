/*
 * Builds the SkipFunction closures that collectors use to decide whether to run: one asks the
 * context for a service's replicas, the other reads one boolean CollectOptions field through a
 * member pointer.
 */
#include "collect/skip_rules.h"

#include <utility>

namespace korvalen {

SkipFunction skipWhenServiceAbsent(std::string service) {
  return [service = std::move(service)](CollectContext& cc) -> SkipDecision {
    Expected<std::vector<Replica>> replicas = cc.serviceReplicas(service);
    if (!replicas || !replicas->empty()) return {};
    return {true, "service not deployed"};
  };
}

SkipFunction skipUnlessRequested(bool CollectOptions::*requested) {
  return [requested](CollectContext& cc) -> SkipDecision {
    if (cc.opts.*requested) return {};
    return {true, "not requested"};
  };
}

}  // namespace korvalen
