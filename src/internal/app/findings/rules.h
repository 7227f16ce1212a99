// The tool's findings rules: one table, in rules.cc.
#pragma once

#include <vector>

#include "findings/rule.h"

namespace korvalen {

const std::vector<Rule>& findingRules();

}  // namespace korvalen
