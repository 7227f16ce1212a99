// Standard base64 (RFC 4648, with padding) as key files hold it.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace korvalen {

std::string base64Encode(std::string_view bytes);

// Strict: only the standard alphabet, a length that is a multiple of four,
// and padding only at the end. Fails with "illegal base64 data at input
// byte N" (N counting from 0).
Expected<std::string> base64Decode(std::string_view text);

}  // namespace korvalen
