// Names from outside that become file names.
//
// A deployment decides what its containers, pods and log files are called.
// Such a name may become one file name in a tree the tool writes, never a
// path: anything that could climb out of the tree or into a sub-folder is
// refused.
#pragma once

#include <string_view>

#include "core/error.h"

namespace korvalen {

// Success when `name` is exactly one path component: not empty, not "." or
// "..", and free of "/" and NUL. Otherwise "unsafe file name %q: <why>",
// the name quoted with escapes.
Error checkPathComponent(std::string_view name);

}  // namespace korvalen
