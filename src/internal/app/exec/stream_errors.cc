/*
 * Creates the idle-timeout sentinel once and returns that same object.
 */
#include "exec/stream_errors.h"

namespace korvalen {

const Error& errStreamIdleTimeout() {
  static const Error err = sentinelError("stream idle timeout");
  return err;
}

}  // namespace korvalen
