/*
 * Appends the kept tail of a command's standard error to its run error's message; success and an
 * empty tail leave the error as it is.
 */
#include "exec/pipe_error.h"

#include "exec/error_output.h"

namespace korvalen {

Error withStderr(const Error& runError, std::string_view stderrText) {
  if (!runError) return runError;
  const std::string kept = errorOutputTail(stderrText);
  if (kept.empty()) return runError;
  return wrapWithText(runError,
                      fmt::format("{}: {}", runError.message(), kept));
}

}  // namespace korvalen
