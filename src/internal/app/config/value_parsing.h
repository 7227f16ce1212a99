// Reading integers and truth values from flag and environment texts.
//
// Flags and KORVALEN_* variables share these rules so that a value means the
// same wherever the operator writes it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace korvalen::cli {

// A signed 64-bit integer in decimal, hexadecimal ("0x1f") or octal ("017")
// with an optional sign; nothing else may surround it. Out-of-range values
// do not parse.
std::optional<std::int64_t> parseInteger(std::string_view text);

// The usual spellings: 1, t, T, TRUE, true, True and 0, f, F, FALSE, false,
// False.
std::optional<bool> parseTruth(std::string_view text);

}  // namespace korvalen::cli
