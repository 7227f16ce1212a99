#include "collect/file_error.h"

#include <fmt/format.h>

namespace korvalen {

Error fileError(std::string_view operation, std::string_view path, int errnum) {
  return Error::of<SystemError>(
      fmt::format("{} {}: {}", operation, path, errnoText(errnum)), errnum);
}

}  // namespace korvalen
