// Command lines shown to an operator, to be pasted into a POSIX shell.
#pragma once

#include <string>
#include <vector>

namespace korvalen {

// The words separated by single spaces; a word holding anything but
// letters, digits and _ - . / : = @ % + , is put in single quotes (a quote
// inside written as '\'').
std::string shellCommandLine(const std::vector<std::string>& words);

}  // namespace korvalen
