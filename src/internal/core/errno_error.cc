#include "core/errno_error.h"

#include <fmt/format.h>

#include <cctype>
#include <cstring>

namespace korvalen {

std::string errnoText(int code) {
  // strerrordesc_np is thread-safe and not localised, unlike strerror.
  const char* description = ::strerrordesc_np(code);
  if (description == nullptr) return fmt::format("errno {}", code);
  std::string text(description);
  if (!text.empty()) {
    text[0] =
        static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

Error errnoError(std::string_view operation, int code) {
  return Error::of<SystemError>(
      fmt::format("{}: {}", operation, errnoText(code)), code);
}

Error fileError(std::string_view operation, std::string_view path, int code) {
  return Error::of<SystemError>(
      fmt::format("{} {}: {}", operation, path, errnoText(code)), code);
}

}  // namespace korvalen
