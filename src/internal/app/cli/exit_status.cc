#include "cli/exit_status.h"

#include <utility>

namespace korvalen::cli {

ExitStatusError::ExitStatusError(int status, std::string message, bool quiet)
    : ErrorNode(std::move(message)), status_(status), quiet_(quiet) {}

Error exitWithStatus(int status, std::string message) {
  return Error::of<ExitStatusError>(status, std::move(message), false);
}

Error quietExit(int status) {
  return Error::of<ExitStatusError>(
      status, "exit status " + std::to_string(status), true);
}

}  // namespace korvalen::cli
