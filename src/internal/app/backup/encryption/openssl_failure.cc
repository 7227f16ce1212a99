/*
 * Turns the newest entry of OpenSSL's error queue into an error message, else the fallback, then
 * empties the queue.
 */
#include "backup/encryption/openssl_failure.h"

#include <openssl/err.h>

#include <string>

namespace korvalen {

Error opensslFailure(std::string_view fallback) {
  const unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
  if (reason == nullptr) return makeError(std::string(fallback));
  return makeError(reason);
}

}  // namespace korvalen
