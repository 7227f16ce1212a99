// Random bytes from the kernel, for identifiers that must not repeat
// (repository and snapshot identifiers, temporary object names).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/error.h"

namespace korvalen::snapshot {

// Fills `out` with `size` bytes from getrandom(2).
Error fillRandom(std::uint8_t* out, std::size_t size);

// `bytes` random bytes as lower-case hexadecimal text.
Expected<std::string> randomHex(std::size_t bytes);

}  // namespace korvalen::snapshot
