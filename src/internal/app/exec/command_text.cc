/*
 * Joins a command's arguments with single spaces to name it in logs.
 */
#include "exec/command_text.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace korvalen {

std::string joinArgs(const std::vector<std::string>& args) {
  return fmt::format("{}", fmt::join(args, " "));
}

}  // namespace korvalen
