#include "exec/stderr_line_error.h"

#include "exec/error_output.h"

namespace korvalen {
namespace {

constexpr std::string_view kSpace = " \t\n\v\f\r";

std::string_view trimmed(std::string_view text) {
  const std::size_t begin = text.find_first_not_of(kSpace);
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(kSpace) - begin + 1);
}

// "Run 'docker --help' for more information", "See 'kubectl logs -h' for
// help and examples": the pointer to the help that docker and kubectl print
// after the line that says what went wrong.
bool isHelpPointer(std::string_view line) {
  return (line.starts_with("Run '") || line.starts_with("See '")) &&
         (line.find(" --help'") != std::string_view::npos ||
          line.find(" -h'") != std::string_view::npos);
}

// The last line with text that is not a pointer to the help; the last
// line with text when there is no other.
std::string_view lastLine(std::string_view text) {
  std::string_view fallback;
  while (!text.empty()) {
    const std::size_t feed = text.find_last_of("\r\n");
    const std::string_view line =
        trimmed(feed == std::string_view::npos ? text : text.substr(feed + 1));
    text = feed == std::string_view::npos ? std::string_view()
                                          : text.substr(0, feed);
    if (line.empty()) continue;
    if (!isHelpPointer(line)) return line;
    if (fallback.empty()) fallback = line;
  }
  return fallback;
}

std::string_view baseName(std::string_view program) {
  const std::size_t slash = program.find_last_of('/');
  return slash == std::string_view::npos ? program : program.substr(slash + 1);
}

}  // namespace

StderrLineError::StderrLineError(const Error& cause, std::string program,
                                 std::string line)
    : ErrorNode(cause.message(), {cause}),
      program_(std::move(program)),
      line_(std::move(line)) {}

Error withStderrLine(const Error& runError, std::string_view program,
                     std::string_view output) {
  if (!runError) return runError;
  const std::string line = errorOutputTail(lastLine(output));
  if (line.empty()) return runError;
  return Error::of<StderrLineError>(runError, std::string(baseName(program)),
                                    line);
}

}  // namespace korvalen
