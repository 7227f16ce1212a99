// How much of a failed command's output an error message carries.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korvalen {

// An error message is printed on the operator's terminal and kept in the
// log and the bundle's manifest, so it carries at most this much of what a
// command printed. The end of an output is what usually says why the
// command failed; a dump's whole output goes to its failure report file.
inline constexpr std::size_t kErrorOutputTail = 4 * 1024;

// The text without surrounding white space when that is at most
// kErrorOutputTail bytes; else its last kErrorOutputTail bytes (less the
// bytes of a UTF-8 character cut at their start) after a mark of what was
// cut: "[... 1048576 bytes cut ...] ".
std::string errorOutputTail(std::string_view text);

}  // namespace korvalen
