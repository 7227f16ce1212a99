#include "exec/start_error.h"

#include <fmt/format.h>

#include <cerrno>

#include "core/errno_error.h"

namespace korvalen {
namespace {

// A bare name is searched on PATH; ENOENT and EACCES then both mean that no
// usable program of that name was found.
bool isSearchMiss(const std::string& name, int code) {
  const bool searched = name.find('/') == std::string::npos;
  return searched && (code == ENOENT || code == EACCES);
}

std::string startText(const std::string& name, int code) {
  if (name.empty()) return "exec: no command";
  if (isSearchMiss(name, code)) {
    return fmt::format("exec: \"{}\": executable file not found in $PATH",
                       name);
  }
  return fmt::format("fork/exec {}: {}", name, errnoText(code));
}

}  // namespace

StartError::StartError(const std::string& name, int code)
    : ErrorNode(startText(name, code)),
      name_(name),
      code_(code),
      notFound_(name.empty() || isSearchMiss(name, code)) {}

Error startError(const std::string& name, int code) {
  return Error::of<StartError>(name, code);
}

}  // namespace korvalen
