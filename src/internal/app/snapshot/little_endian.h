// Fixed-width integers in the byte order of the repository's formats.
#pragma once

#include <concepts>
#include <cstdint>
#include <string>

namespace korvalen::snapshot {

template <std::unsigned_integral T>
void appendLittleEndian(std::string& out, T value) {
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
  }
}

template <std::unsigned_integral T>
T readLittleEndian(const char* data) {
  T value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    value |= static_cast<T>(static_cast<unsigned char>(data[i])) << (8 * i);
  }
  return value;
}

}  // namespace korvalen::snapshot
