// Repairing text that is not valid UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace korvalen {

// The text with every byte that does not belong to a valid UTF-8 sequence
// replaced by U+FFFD. Overlong forms, surrogates and code points above
// U+10FFFF count as invalid. Valid text comes back unchanged.
std::string repairUtf8(std::string_view text);

}  // namespace korvalen
