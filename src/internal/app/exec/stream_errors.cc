#include "exec/stream_errors.h"

namespace korvalen {

const Error& errStreamIdleTimeout() {
  static const Error err = makeError("stream idle timeout");
  return err;
}

}  // namespace korvalen
