// Asking the operator before an update.
#pragma once

#include <string>

#include "core/context.h"
#include "core/error.h"
#include "updater/updater_settings.h"

namespace korvalen::updater {

// "cannot prompt for confirmation: re-run with --yes to update
// non-interactively": no --yes and nobody at a terminal to ask.
const Error& errCannotPrompt();

// Proceeds at once with assumeYes; else asks when the interactivity test
// says someone can answer; else fails with errCannotPrompt().
Expected<bool> proceed(const Context& ctx, const UpdaterSettings& settings,
                       bool assumeYes, const std::string& fromVersion,
                       const std::string& toVersion);

// Writes "Update <from> → <to>? [y/N]: " and reads one line: "y" or "yes"
// in any case, surrounded by white space or not, is yes; anything else, an
// empty line and a failed read included, is no. The wait for the answer
// ends with ctx's error when ctx is cancelled (a Ctrl-C at the prompt).
Expected<bool> confirm(const Context& ctx, const UpdaterSettings& settings,
                       const std::string& fromVersion,
                       const std::string& toVersion);

}  // namespace korvalen::updater
