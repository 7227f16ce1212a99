/*
 * Kernel randomness: fillRandom keeps calling getrandom until the buffer is full, and randomHex
 * turns that many bytes into lower-case hexadecimal text.
 */
#include "snapshot/store/random_bytes.h"

#include <sys/random.h>

#include <cerrno>
#include <vector>

#include "core/errno_error.h"
#include "core/sha256.h"

namespace korvalen::snapshot {

Error fillRandom(std::uint8_t* out, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    // getrandom may fill less than asked, so the loop continues from `done`, and an interrupted
    // call is simply retried.
    const ssize_t got = ::getrandom(out + done, size - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return errnoError("getrandom", errno);
    }
    done += static_cast<std::size_t>(got);
  }
  return Error();
}

// The text is twice as long as `bytes`: 16 bytes give 32 characters.
Expected<std::string> randomHex(std::size_t bytes) {
  std::vector<std::uint8_t> raw(bytes);
  if (Error err = fillRandom(raw.data(), raw.size())) return err;
  return lowerHex(
      std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
}

}  // namespace korvalen::snapshot
