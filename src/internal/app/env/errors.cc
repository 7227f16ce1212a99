/*
 * Each sentinel is a function-local static, built once on first use, so every isError check
 * compares against that same instance. cliNotAvailable builds a node whose message names only the
 * sentinel and whose chain holds both the sentinel and the start failure.
 */
#include "env/errors.h"

#include <fmt/format.h>

#include <vector>

namespace korvalen {

const Error& errEnvironmentNotFound() {
  static const Error err = sentinelError("environment not found");
  return err;
}

const Error& errCLINotAvailable() {
  static const Error err = sentinelError("CLI not available");
  return err;
}

Error cliNotAvailable(std::string_view prefix, const Error& startFailure) {
  const Error& sentinel = errCLINotAvailable();
  // With prefix "docker", the message is "docker: CLI not available"; the start failure's text
  // stays in the chain, not in the message.
  return Error::of<ErrorNode>(fmt::format("{}: {}", prefix, sentinel.message()),
                              std::vector<Error>{sentinel, startFailure});
}

}  // namespace korvalen
