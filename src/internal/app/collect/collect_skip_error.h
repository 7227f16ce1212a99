// The error by which a collector says it could not run for a reason that is
// not a fault of the deployment (no telemetry yet, a benchmark image that
// cannot be pulled). The runner records such a collector as skipped.
#pragma once

#include <string>

#include "core/error.h"

namespace korvalen {

class CollectSkipError : public ErrorNode {
 public:
  explicit CollectSkipError(std::string reason);
  const std::string& reason() const { return message(); }
};

// An error whose text is `reason`.
Error collectSkipError(std::string reason);

}  // namespace korvalen
