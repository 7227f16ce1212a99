// Calling a collector's skip and run functions so that nothing they throw
// can end the run: an escaping exception becomes the collector's failure.
#pragma once

#include <string>

#include "collect/collect_context.h"
#include "collect/collector.h"
#include "core/error.h"

namespace korvalen {

// A skip decision, or the error of a skip function that threw.
struct [[nodiscard]] GuardedSkip {
  bool skip = false;
  std::string reason;
  Error error;
};

// The collector's skip decision; no skip and no error without a skip
// function. A thrown exception gives "panic: <what>" (or "panic: unknown
// exception" for anything that is not a std::exception).
GuardedSkip safeSkip(const Collector& collector, CollectContext& cc);

// The collector's run result, with thrown exceptions as for safeSkip.
Error safeRun(const Collector& collector, CollectContext& cc);

}  // namespace korvalen
