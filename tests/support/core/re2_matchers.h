// gMock matchers backed by RE2, the one regular-expression engine of the
// project.
#pragma once

#include <gmock/gmock.h>
#include <re2/re2.h>

#include <string>

namespace korvalen::testing {

// The whole text matches the pattern.
MATCHER_P(FullyMatches, pattern, "fully matches " + std::string(pattern)) {
  return RE2::FullMatch(arg, RE2(pattern));
}

// Some part of the text matches the pattern.
MATCHER_P(PartlyMatches, pattern,
          "contains a match of " + std::string(pattern)) {
  return RE2::PartialMatch(arg, RE2(pattern));
}

}  // namespace korvalen::testing
