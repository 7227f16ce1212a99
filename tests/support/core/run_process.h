// Runs a program with a chosen environment and collects what it printed.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace korvalen::testing {

struct ProcessResult {
  int exitStatus = -1;       // -1 when the program did not exit normally
  bool interrupted = false;  // the requested signal was sent
  bool killed = false;       // still running Interrupt::killAfter later
  std::string out;
  std::string err;
  int endSignal = 0;  // the signal that ended the program, or 0
};

struct ProcessRequest {
  std::string program;
  std::vector<std::string> args;
  // The child's whole environment, apart from PATH, which is inherited so
  // that the program's own children are found.
  std::map<std::string, std::string> environment;
  std::string workingDir;  // empty: the caller's
};

// A signal sent to the program once its standard error contains
// `whenErrContains`, `delay` later; with an empty text, `delay` after the
// start, whatever the program printed. With `killAfter`, a program that has
// not ended that long after the signal is killed (SIGKILL), so that a test
// of a program that ignores the signal fails instead of hanging.
struct Interrupt {
  int signal = 0;
  std::string whenErrContains;
  std::chrono::milliseconds delay{0};
  std::chrono::milliseconds killAfter{0};
};

ProcessResult runProcess(const ProcessRequest& request);
ProcessResult runProcess(const ProcessRequest& request,
                         const Interrupt& interrupt);

// As runProcess, with standard error on a terminal (a pseudo-terminal
// whose output lands in `err`, its line feeds as "\r\n"), as when an
// operator watches the program.
ProcessResult runProcessOnTerminal(const ProcessRequest& request);

// As `program 2>&1 | head -n <lines>`: standard output and error share one
// pipe, whose reading end is closed once `lines` lines have come (they land
// in `out`); later writes of the program find no reader. The program
// starts with SIGPIPE at its default action, as from a shell.
ProcessResult runProcessWithOutputClosedAfter(const ProcessRequest& request,
                                              int lines);

}  // namespace korvalen::testing
