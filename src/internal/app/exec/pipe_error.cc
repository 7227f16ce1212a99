#include "exec/pipe_error.h"

#include "core/text_trim.h"

namespace korvalen {

Error withStderr(const Error& runError, std::string_view stderrText) {
  if (!runError) return runError;
  const std::string trimmed = trimSpace(stderrText);
  if (trimmed.empty()) return runError;
  return wrapf(runError, "{}: {}", runError.message(), trimmed);
}

}  // namespace korvalen
