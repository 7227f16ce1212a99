// Letter case of ASCII text, for matching tool output without regard to
// case.
#pragma once

#include <string>
#include <string_view>

namespace korvalen {

std::string asciiLower(std::string_view text);
std::string asciiUpper(std::string_view text);

}  // namespace korvalen
