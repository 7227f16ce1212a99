#include "collect/collector_guard.h"

#include <exception>

namespace korvalen {
namespace {

// Called from inside a catch block: the exception in flight as an error.
Error panicFromCurrentException() {
  try {
    throw;
  } catch (const std::exception& caught) {
    return errorf("panic: {}", caught.what());
  } catch (...) {
    return makeError("panic: unknown exception");
  }
}

}  // namespace

GuardedSkip safeSkip(const Collector& collector, CollectContext& cc) {
  if (!collector.skip) return {};
  try {
    SkipDecision decision = collector.skip(cc);
    return {decision.skip, std::move(decision.reason), Error()};
  } catch (...) {
    return {false, "", panicFromCurrentException()};
  }
}

Error safeRun(const Collector& collector, CollectContext& cc) {
  try {
    return collector.run(cc);
  } catch (...) {
    return panicFromCurrentException();
  }
}

}  // namespace korvalen
