// Line lists shared by the backends' listings.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvalen {

// The pieces of text between "\n", each trimmed of surrounding white
// space, without the empty ones, in order.
std::vector<std::string> nonEmptyLines(std::string_view text);

// Without repeats, sorted ascending in byte order.
std::vector<std::string> unique(std::vector<std::string> texts);

}  // namespace korvalen
