#include "env/errors.h"

namespace korvalen {

const Error& errEnvironmentNotFound() {
  static const Error err = sentinelError("environment not found");
  return err;
}

const Error& errCLINotAvailable() {
  static const Error err = sentinelError("CLI not available");
  return err;
}

}  // namespace korvalen
