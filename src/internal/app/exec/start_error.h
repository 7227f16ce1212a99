// The error of a program that could not be started.
#pragma once

#include <string>

#include "core/error.h"

namespace korvalen {

// `exec: "kubectl": executable file not found in $PATH` and the like.
// `code` is the errno value that the start failed with.
class StartError : public ErrorNode {
 public:
  StartError(const std::string& name, int code);
  // The program as it was asked for: a name looked up on PATH, or a path.
  const std::string& name() const { return name_; }
  int code() const { return code_; }
  // The program is not on the search path (or not executable there).
  bool notFound() const { return notFound_; }

 private:
  std::string name_;
  int code_;
  bool notFound_;
};

Error startError(const std::string& name, int code);

}  // namespace korvalen
