// An exit status other than 0 or 1 that a command chooses, carried up as an
// error so that the command line ends with it.
#pragma once

#include <string>

#include "core/error.h"

namespace korvalen::cli {

class ExitStatusError : public ErrorNode {
 public:
  ExitStatusError(int status, std::string message, bool quiet);
  int status() const { return status_; }
  // True: the command has said all it had to; no "Command failed" line.
  bool quiet() const { return quiet_; }

 private:
  int status_;
  bool quiet_;
};

// Ends the command with `status` and logs "Command failed: <message>".
Error exitWithStatus(int status, std::string message);
// Ends the command with `status` and nothing more to say.
Error quietExit(int status);

}  // namespace korvalen::cli
