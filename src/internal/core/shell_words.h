// Command lines shown to an operator, to be pasted into a POSIX shell.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvalen {

// `word` as one word for sh: unchanged when it holds only letters, digits
// and _ - . / : = @ % + , (so no blank, line break, backslash, quote or
// other character a shell reads specially); else in single quotes, a quote
// inside written as '\''. The empty word is ''.
std::string shellWord(std::string_view word);

// The words, each as shellWord gives it, separated by single spaces.
std::string shellCommandLine(const std::vector<std::string>& words);

}  // namespace korvalen
