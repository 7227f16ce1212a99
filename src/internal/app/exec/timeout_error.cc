/*
 * Builds TimeoutError, whose text names the limit, along with helpers that find one in an error
 * chain or swap a run's error for one when a context's deadline passed.
 */
#include "exec/timeout_error.h"

#include <fmt/format.h>

#include <chrono>

namespace korvalen {

TimeoutError::TimeoutError(Duration timeout)
    : ErrorNode("timed out after " + formatCommandTimeout(timeout)),
      timeout_(timeout) {}

Error timeoutError(Duration timeout) {
  return Error::of<TimeoutError>(timeout);
}

bool isTimeoutError(const Error& err) {
  return findError<TimeoutError>(err) != nullptr;
}

std::string formatCommandTimeout(Duration timeout) {
  // Whole seconds print as a count, 30s giving "30s"; anything else goes to formatDuration, 200ms
  // giving "200ms".
  if (timeout % std::chrono::seconds(1) == Duration::zero()) {
    return fmt::format(
        "{}s",
        std::chrono::duration_cast<std::chrono::seconds>(timeout).count());
  }
  return formatDuration(timeout);
}

Error timeoutIfDeadlinePassed(const Error& runError, const Context& limited,
                              Duration limit) {
  // Only a failed run whose context ended by its deadline is replaced; cancellation and success
  // pass through unchanged.
  if (runError && isError(limited.err(), errDeadlineExceeded())) {
    return timeoutError(limit);
  }
  return runError;
}

}  // namespace korvalen
