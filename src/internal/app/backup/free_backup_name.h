// The archive name of a new backup: korvalen_backup_<local time>.tar.gz,
// moved on by a second while that name is taken.
//
// Retention and the metadata's backup_id read the time from the name, so
// a second backup within one second cannot take a "_2" suffix: it takes
// the next second's name instead. A name counts as taken when anything is
// there, in the plain or the encrypted (".enc") form.
#pragma once

#include <chrono>
#include <string>

#include "core/error.h"

namespace korvalen {

// The file name (not the path) for `time`, or for the first later second
// whose names are free in `dir`. Fails when the directory cannot be looked
// at, or when an hour of names after `time` is taken.
Expected<std::string> freeBackupFilename(
    const std::string& dir, std::chrono::system_clock::time_point time);

}  // namespace korvalen
