/*
 * Copies the text and maps each byte through std::tolower or std::toupper.
 */
#include "core/ascii_case.h"

#include <algorithm>
#include <cctype>

namespace korvalen {

std::string asciiLower(std::string_view text) {
  std::string lower(text);
  // The unsigned char parameter keeps bytes above 127 from reaching tolower as negative values,
  // which it does not accept.
  std::transform(
      lower.begin(), lower.end(), lower.begin(),
      [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

std::string asciiUpper(std::string_view text) {
  std::string upper(text);
  std::transform(
      upper.begin(), upper.end(), upper.begin(),
      [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return upper;
}

}  // namespace korvalen
