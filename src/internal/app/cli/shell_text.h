// Text for generated shell scripts.
#pragma once

#include <string>
#include <vector>

namespace korvalen::cli {

// The items separated by single spaces.
std::string joinWithSpaces(const std::vector<std::string>& items);

// A name usable in shell function names: "korvalen-collect" gives
// "korvalen_collect".
std::string shellIdentifier(const std::string& program);

// Single-quoted for bash and zsh, where nothing is special inside single
// quotes and a quote is written as '\''.
std::string posixQuoted(const std::string& text);

// Single-quoted for fish, where \ and ' are escaped with a backslash.
std::string fishQuoted(const std::string& text);

}  // namespace korvalen::cli
