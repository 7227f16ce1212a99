#include "core/errno_error.h"

#include <fmt/format.h>

#include <cctype>
#include <cstring>

namespace korvalen {

std::string errnoText(int code) {
  // The GNU strerror_r is thread-safe, unlike strerror, and exists in every
  // glibc the tool runs on (strerrordesc_np needs 2.32). The tool never
  // calls setlocale, so the text is the untranslated one.
  char buffer[256];
  const char* description = ::strerror_r(code, buffer, sizeof buffer);
  if (description == nullptr ||
      std::string_view(description).starts_with("Unknown error")) {
    return fmt::format("errno {}", code);
  }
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
