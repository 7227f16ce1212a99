#include "collect/partial_failures.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <utility>

#include "exec/timeout_error.h"

namespace korvalen {

void PartialFailures::add(std::string text, const Error& cause) {
  failures.push_back(std::move(text));
  noteTimeout(cause);
}

void PartialFailures::noteTimeout(const Error& err) {
  // Looked at even when a timeout is already kept: the caller handed it in.
  const bool timedOut = isTimeoutError(err);
  if (!firstTimeout && timedOut) firstTimeout = err;
}

void PartialFailures::merge(const PartialFailures& other) {
  failures.insert(failures.end(), other.failures.begin(), other.failures.end());
  noteTimeout(other.firstTimeout);
}

Error partialError(std::string_view prefix,
                   const std::vector<std::string>& failures,
                   const Error& firstTimeout) {
  // Without a failure text there is nothing to report, a timeout included.
  const bool timedOut = static_cast<bool>(firstTimeout);
  if (failures.empty()) return Error();
  std::string joined = fmt::format("{}", fmt::join(failures, "; "));
  if (timedOut) {
    return wrapf(firstTimeout, "{}: {}", prefix, joined);
  }
  return errorf("{}: {}", prefix, joined);
}

Error partialError(std::string_view prefix, const PartialFailures& partial) {
  return partialError(prefix, partial.failures, partial.firstTimeout);
}

}  // namespace korvalen
