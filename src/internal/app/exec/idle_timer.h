// The one-shot timer behind an idle time limit.
#pragma once

#include <optional>

#include "core/duration.h"

namespace korvalen {

// Created once and re-armed for every wait, rather than created per wait.
// It does not fire by itself: a waiter waits until expiry(), so there is
// never a stale expiry signal to discard when it is re-armed.
class IdleTimer {
 public:
  void arm(Duration limit) { expiry_ = Clock::now() + limit; }
  void stop() { expiry_.reset(); }
  bool armed() const { return expiry_.has_value(); }
  // Precondition: armed().
  Clock::time_point expiry() const { return *expiry_; }

 private:
  std::optional<Clock::time_point> expiry_;
};

}  // namespace korvalen
