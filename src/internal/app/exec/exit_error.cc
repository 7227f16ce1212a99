/*
 * Turns a waitpid status into an Error. A clean exit gives no error. A nonzero exit or a fatal
 * signal gives an ExitError whose message reads "exit status N" or "signal: " plus the lower-cased
 * C library description, with " (core dumped)" added when set. Any other status gives a plain
 * formatted error.
 */
#include "exec/exit_error.h"

#include <fmt/format.h>
#include <sys/wait.h>

#include <cctype>
#include <cstring>
#include <string>

namespace korvalen {
namespace {

// "killed", "terminated", "broken pipe": the C library's description in
// lower case, which are the words other tools print for these signals.
std::string signalText(int signal) {
  // sigdescr_np is a GNU C library function that returns null for a number it does not know, which
  // yields "signal N".
  const char* description = ::sigdescr_np(signal);
  if (description == nullptr) return fmt::format("signal {}", signal);
  std::string text(description);
  for (char& c : text) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return text;
}

std::string exitText(int exitCode, int signal, bool coreDumped) {
  // A signal of 0 marks a normal exit; for example, (3, 0, false) gives "exit status 3".
  if (signal == 0) return fmt::format("exit status {}", exitCode);
  std::string text = "signal: " + signalText(signal);
  if (coreDumped) text += " (core dumped)";
  return text;
}

}  // namespace

ExitError::ExitError(int exitCode, int signal, bool coreDumped)
    : ErrorNode(exitText(exitCode, signal, coreDumped)),
      exitCode_(exitCode),
      signal_(signal) {}

Error errorFromWaitStatus(int status) {
  if (WIFEXITED(status)) {
    const int code = WEXITSTATUS(status);
    if (code == 0) return Error();
    return Error::of<ExitError>(code, 0, false);
  }
  if (WIFSIGNALED(status)) {
    // A process ended by a signal has no exit code, so kNoExitCode is stored in its place.
    return Error::of<ExitError>(ExitError::kNoExitCode, WTERMSIG(status),
                                WCOREDUMP(status) != 0);
  }
  // Reached only for a status that is neither an exit nor a termination by signal.
  return errorf("unexpected wait status {}", status);
}

}  // namespace korvalen
