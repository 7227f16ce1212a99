/*
 * Guards each secret's name as a plain shell variable name, then wraps the command in an sh -c
 * prologue that reads one stdin line per variable, exports it and execs the command. The same code
 * also builds that stdin text. Both walk `secrets` in the container's own order, so the nth read
 * takes the nth line.
 */
#include "env/secret_env.h"

#include <fmt/format.h>

namespace korvalen {
namespace {

bool isShellNameStart(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool isShellNameChar(char c) {
  return isShellNameStart(c) || (c >= '0' && c <= '9');
}

// The names go into a shell script, so anything beyond a plain variable
// name would be code.
bool isShellName(const std::string& name) {
  if (name.empty() || !isShellNameStart(name.front())) return false;
  for (char c : name) {
    if (!isShellNameChar(c)) return false;
  }
  return true;
}

std::string prologue(const EnvironmentVariables& secrets) {
  std::string script;
  for (const auto& entry : secrets) {
    // IFS= keeps leading and trailing blanks of the value, and -r keeps backslashes literal. {0}
    // puts the same name into both the read and the export.
    script += fmt::format("IFS= read -r {0}; export {0}; ", entry.first);
  }
  script += "exec \"$@\"";
  return script;
}

}  // namespace

Expected<Command> withSecretPrologue(const EnvironmentVariables& secrets,
                                     const Command& command) {
  // With no secrets there is no shell at all, and the command runs as given.
  if (secrets.empty()) return command;
  for (const auto& entry : secrets) {
    if (!isShellName(entry.first)) {
      return errorf("invalid secret variable name \"{}\"", entry.first);
    }
  }
  // The trailing "sh" becomes $0, so the original command and its arguments land in "$@".
  Command wrapped{"sh", "-c", prologue(secrets), "sh"};
  wrapped.insert(wrapped.end(), command.begin(), command.end());
  return wrapped;
}

Expected<std::string> secretInput(const EnvironmentVariables& secrets) {
  std::string input;
  for (const auto& [name, value] : secrets) {
    // The explicit length of 2 makes the view include the NUL; a plain "\n\0" literal would end at
    // the NUL.
    if (value.find_first_of(std::string_view("\n\0", 2)) != std::string::npos) {
      return errorf(
          "secret variable {} holds a line break or NUL byte and cannot be "
          "handed over on standard input",
          name);
    }
    input += value;
    // An empty value still yields a line, so its read finds a line for it.
    input += '\n';
  }
  return input;
}

}  // namespace korvalen
