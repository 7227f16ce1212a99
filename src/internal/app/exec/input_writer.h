// Feeding a small standard input to a child.
#pragma once

#include <cstddef>
#include <string>

#include <sys/types.h>

#include "core/unique_fd.h"

namespace korvalen {

// Writes `text` into the tool's non-blocking end of the child's standard
// input, a piece at a time as the pipe has room, and then closes it so the
// child sees the end of its input.
//
// The text may be a secret: it is never logged or put into an error, and
// the writer's copy is wiped once written or abandoned. A child that exits
// or closes its input early is not an error (it simply did not want the
// rest), and never costs the tool a SIGPIPE.
class InputWriter {
 public:
  InputWriter(UniqueFd fd, std::string text);
  ~InputWriter();
  InputWriter(const InputWriter&) = delete;
  InputWriter& operator=(const InputWriter&) = delete;

  // Still has bytes to write (the descriptor is open).
  bool pending() const { return fd_.valid(); }
  int fd() const { return fd_.get(); }

  // Writes what the pipe takes now; closes once done or refused.
  void writeSome();

  // Gives up: closes the input and wipes the text.
  void abandon();

 private:
  UniqueFd fd_;
  std::string text_;
  std::size_t written_ = 0;
};

// write(2) that reports EPIPE instead of raising SIGPIPE, without touching
// the process-wide disposition (which children would otherwise inherit as
// "ignored"): SIGPIPE is blocked in this thread for the call and a SIGPIPE
// the call raised is consumed before unblocking.
ssize_t writeWithoutSigpipe(int fd, const char* data, std::size_t size);

}  // namespace korvalen
