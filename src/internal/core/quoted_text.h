// Texts in double quotes with escapes, for error messages that show a
// piece of a tool's output exactly.
#pragma once

#include <string>
#include <string_view>

namespace korvalen {

// "text" with \" and \\ escaped, \a \b \f \n \r \t \v for those controls
// and \xNN for other control bytes and DEL; other bytes unchanged.
std::string quoteText(std::string_view text);

}  // namespace korvalen
