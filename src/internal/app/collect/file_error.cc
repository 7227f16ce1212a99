#include "collect/file_error.h"

#include <cctype>
#include <cstring>

namespace korvalen {

std::string errnoText(int errnum) {
  char buffer[256];
  // The GNU strerror_r returns the text, which may or may not be in buffer.
  std::string text = strerror_r(errnum, buffer, sizeof buffer);
  if (!text.empty()) {
    text[0] =
        static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

Error fileError(std::string_view operation, std::string_view path, int errnum) {
  return errorf("{} {}: {}", operation, path, errnoText(errnum));
}

}  // namespace korvalen
