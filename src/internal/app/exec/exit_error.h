// How a child that ran ended badly.
#pragma once

#include "core/error.h"

namespace korvalen {

// A child that exited with a non-zero status ("exit status 2") or was ended
// by a signal ("signal: killed"), in the platform's usual words.
class ExitError : public ErrorNode {
 public:
  static constexpr int kNoExitCode = -1;

  ExitError(int exitCode, int signal, bool coreDumped);

  // The exit status, or kNoExitCode when a signal ended the child.
  int exitCode() const { return exitCode_; }
  // The signal that ended the child, or 0.
  int signal() const { return signal_; }

 private:
  int exitCode_;
  int signal_;
};

// Success for exit status 0, else an ExitError; `status` is what waitpid
// reported.
Error errorFromWaitStatus(int status);

}  // namespace korvalen
