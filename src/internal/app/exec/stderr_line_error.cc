#include "exec/stderr_line_error.h"

#include "exec/error_output.h"

namespace korvalen {
namespace {

constexpr std::string_view kSpace = " \t\n\v\f\r";

std::string_view lastLine(std::string_view text) {
  const std::size_t end = text.find_last_not_of(kSpace);
  if (end == std::string_view::npos) return {};
  text = text.substr(0, end + 1);
  const std::size_t feed = text.find_last_of("\r\n");
  return feed == std::string_view::npos ? text : text.substr(feed + 1);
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
