// The shape of one rule of the findings table (rules.cc).
#pragma once

#include <string_view>
#include <vector>

#include "findings/finding.h"

namespace korvalen {

enum class RuleCheck {
  // A line matches `pattern`. One finding per file (and per service when
  // the pattern names one), with the first such line and how many there
  // were.
  LineMatches,
  // More than `threshold` lines match `pattern` (per file and service);
  // the evidence is the first line past the threshold.
  CountAbove,
  // `pattern`'s group "value", a number, is above `threshold` on a line.
  NumberAbove,
  // The number of the last line matching `pattern` over that of the last
  // line matching `denominator` (same file; a zero denominator means no
  // limit) is above `threshold`.
  RatioAbove,
  // A collector of bundle_information.json has status "failed" (wholly or
  // in part: a collector with some failed steps is recorded as failed).
  FailedCollectors,
};

struct Rule {
  std::string_view name;
  // Bundle paths relative to the bundle directory, as fnmatch(3) patterns
  // whose "*" stays within one folder.
  std::vector<std::string_view> files;
  RuleCheck check = RuleCheck::LineMatches;
  // RE2. A group named "service" names the service the line is about;
  // otherwise the service is the folder under logs/ (logs/<service>/...),
  // or `service` below.
  std::string_view pattern;
  std::string_view denominator;  // RatioAbove only
  double threshold = 0;          // CountAbove, NumberAbove and RatioAbove
  FindingSeverity severity = FindingSeverity::Warning;
  std::string_view service;
  std::string_view summary;
};

}  // namespace korvalen
