/*
 * Picks the explanatory line of a command's output by scanning its non-empty lines from the end
 * for one that mentions "error" in any letter case, falling back to the final line.
 */
#include "env/command_error_line.h"

#include <algorithm>

#include "core/ascii_case.h"
#include "env/text_lines.h"

namespace korvalen {
namespace {

bool mentionsError(const std::string& line) {
  return asciiLower(line).find("error") != std::string::npos;
}

}  // namespace

std::string commandErrorLine(std::string_view output) {
  const std::vector<std::string> lines = nonEmptyLines(output);
  if (lines.empty()) return "";
  // Reverse search makes the last match win: "first ERROR\nsecond error here\nlast" gives "second
  // error here".
  auto found = std::find_if(lines.rbegin(), lines.rend(), mentionsError);
  return found != lines.rend() ? *found : lines.back();
}

}  // namespace korvalen
