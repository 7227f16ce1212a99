// Trimming command output.
#pragma once

#include <string>
#include <string_view>

namespace korvalen {

// Without leading and trailing ASCII white space (space, \t, \n, \v, \f,
// \r).
std::string trimSpace(std::string_view text);

}  // namespace korvalen
