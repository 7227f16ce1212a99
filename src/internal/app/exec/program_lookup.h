// Finding the program file behind a command name.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace korvalen {

// The file that runs for `name`. A name with a slash is used as it is.
// Otherwise the directories of `searchPath` (a PATH value) are tried in
// order, and the first executable regular file called `name` wins.
//
// Only absolute directories count: an empty entry and a relative one both
// stand for places below the working directory, and the tool runs as root
// in whatever directory the operator happens to be in, so a `./docker`
// planted there must never run. A miss is a StartError: "executable file
// not found in $PATH".
Expected<std::string> findProgram(const std::string& name,
                                  std::string_view searchPath);

// PATH of this process, or the system's default search path when PATH is
// not set, as the C library would use.
std::string programSearchPath();

}  // namespace korvalen
