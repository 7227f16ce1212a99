/*
 * Trims ASCII white space from both ends of a view and returns the rest as a new string.
 */
#include "core/text_trim.h"

namespace korvalen {

std::string trimSpace(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const std::size_t first = text.find_first_not_of(kSpace);
  // Empty or all-space input gives an empty string; for "  ab \n", first is 2 and last is 3, which
  // gives "ab".
  if (first == std::string_view::npos) return std::string();
  const std::size_t last = text.find_last_not_of(kSpace);
  return std::string(text.substr(first, last - first + 1));
}

}  // namespace korvalen
