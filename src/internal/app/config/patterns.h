// Regular expressions and name sets shared by several subsystems.
//
// Each pattern is compiled on first use and then shared read-only, so start-up
// pays nothing for the ones a command never needs.
#pragma once

#include <re2/re2.h>

#include <array>
#include <string_view>

namespace korvalen {

// "must be less than or equal to N" in the task manager's pagination error;
// group 1 is the page limit.
const RE2& prefectPageLimitPattern();

// One line of the benchmark report, "Name: 12 MB - Required: 8 MB : PASS";
// groups: check name, measured value, required value, verdict.
const RE2& benchmarkResultPattern();

// A terminal colour sequence (escape, "[", digits and semicolons, "m"),
// removed from benchmark output before benchmarkResultPattern is applied.
const RE2& terminalColourPattern();

// One {key, value} setting in message-queue configuration dumps; group 1 is
// the key, group 2 the value.
const RE2& erlangSettingPattern();

// A backup archive name; group 1 is its YYYYMMDD_HHMMSS timestamp, group 2
// the ".enc" suffix when encrypted.
const RE2& backupArchiveNamePattern();

// The Helm chart names of the product itself.
constexpr std::array<std::string_view, 2> kProductChartNames = {
    "korvalen", "korvalen-enterprise"};

}  // namespace korvalen
