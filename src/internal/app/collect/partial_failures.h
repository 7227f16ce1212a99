// How a collector that does several independent steps reports the ones
// that failed: a list of failure texts plus the first timeout met, turned
// into one error at the end.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace korvalen {

struct [[nodiscard]] PartialFailures {
  std::vector<std::string> failures;
  // The first failure whose chain holds a TimeoutError; kept so that the
  // runner can report the limit even when other steps failed otherwise.
  Error firstTimeout;

  // Appends `text`; remembers `cause` when it is the first timeout.
  void add(std::string text, const Error& cause = Error());
  // Remembers `err` when it is the first timeout, without a failure text.
  void noteTimeout(const Error& err);
  // Appends another list's failures and adopts its timeout if none yet.
  void merge(const PartialFailures& other);
  bool empty() const { return failures.empty(); }
};

// Success with no failures; else "<prefix>: <failures joined by "; ">",
// with ": <timeout>" appended and the timeout kept in the chain when one
// was met.
Error partialError(std::string_view prefix,
                   const std::vector<std::string>& failures,
                   const Error& firstTimeout);
Error partialError(std::string_view prefix, const PartialFailures& partial);

}  // namespace korvalen
