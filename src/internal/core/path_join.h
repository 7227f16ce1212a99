// Joining file paths the way they are shown to users.
#pragma once

#include <string>
#include <string_view>

namespace korvalen {

// The shortest equivalent of `path` by lexical rules alone: repeated
// slashes, "." and resolvable ".." elements removed, no trailing slash;
// "." for an empty result.
std::string cleanPath(std::string_view path);

// `dir` and `name` joined by one slash and cleaned; an empty `dir` yields
// `name` alone, so "." and "" both name the working directory.
std::string joinPath(std::string_view dir, std::string_view name);

}  // namespace korvalen
