// Completion scripts for bash, zsh and fish, generated from the model.
//
// All three find the command being completed the same way: walk the words
// typed so far, skip option values, and descend whenever a word names a
// sub-command of the current command. Words starting with "-" then complete
// to the options valid there (inherited ones included), other words to the
// sub-commands and arguments.
#pragma once

#include <string>

#include "cli/completion_model.h"

namespace korvalen::cli {

std::string bashCompletionScript(const CompletionModel& model);
std::string zshCompletionScript(const CompletionModel& model);
std::string fishCompletionScript(const CompletionModel& model);

}  // namespace korvalen::cli
