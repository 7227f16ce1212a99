// A failed command's error that keeps what its program said last.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace korvalen {

// The same failure, with the same text, carrying the last non-empty line
// the program printed on its standard error (or in its combined output),
// raw and at most kErrorOutputTail bytes. A pointer to the help that docker
// and kubectl print after the line that matters ("Run 'docker --help' for
// more information") is passed over. The text stays the cause's own:
// where and how the line is shown (masked, escaped) is decided where the
// failure reaches the operator, so no message on the way changes.
class StderrLineError : public ErrorNode {
 public:
  StderrLineError(const Error& cause, std::string program, std::string line);

  // The program's file name without its directory: "docker".
  const std::string& program() const { return program_; }
  const std::string& line() const { return line_; }

 private:
  std::string program_;
  std::string line_;
};

// runError carrying the last line of `output` from `program` (a name or a
// path); runError unchanged when it is success or the output holds no
// text.
Error withStderrLine(const Error& runError, std::string_view program,
                     std::string_view output);

}  // namespace korvalen
