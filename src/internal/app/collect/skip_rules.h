// Skip rules shared by the plan's collectors.
#pragma once

#include <string>

#include "collect/collector.h"

namespace korvalen {

// Skips with "service not deployed" when the service has no container.
// When the replicas cannot be listed the collector runs and reports that
// failure itself.
SkipFunction skipWhenServiceAbsent(std::string service);

// Skips with "not requested" unless `requested` says so.
SkipFunction skipUnlessRequested(bool CollectOptions::*requested);

}  // namespace korvalen
