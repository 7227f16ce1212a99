// The error of a command whose time limit ended it.
#pragma once

#include <string>

#include "core/context.h"
#include "core/duration.h"
#include "core/error.h"

namespace korvalen {

// "timed out after 60s". `timeout` is the limit that was applied, not the
// time that passed. Callers recognise it by type (isTimeoutError), never by
// its text.
class TimeoutError : public ErrorNode {
 public:
  explicit TimeoutError(Duration timeout);
  Duration timeout() const { return timeout_; }

 private:
  Duration timeout_;
};

Error timeoutError(Duration timeout);

// True when err is a TimeoutError or wraps one anywhere in its chain.
bool isTimeoutError(const Error& err);

// Whole seconds as "%ds" (60s and 90s, never 1m30s, which reads poorly in a
// manifest reason); anything else in the standard notation (1.5s, 250ms).
std::string formatCommandTimeout(Duration timeout);

// The run's error, replaced by a TimeoutError naming `limit` when the run
// failed and `limited` ended because its deadline passed. The deadline may
// be the caller's rather than `limit`; the error still names `limit`.
Error timeoutIfDeadlinePassed(const Error& runError, const Context& limited,
                              Duration limit);

}  // namespace korvalen
