#include "exec/error_output.h"

#include <fmt/format.h>

namespace korvalen {
namespace {

constexpr std::string_view kOutputSpace = " \t\n\v\f\r";

std::string_view trimmedView(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kOutputSpace);
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(kOutputSpace);
  return text.substr(first, last - first + 1);
}

bool isUtf8Continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

std::string errorOutputTail(std::string_view text) {
  const std::string_view trimmed = trimmedView(text);
  if (trimmed.size() <= kErrorOutputTail) return std::string(trimmed);
  std::size_t start = trimmed.size() - kErrorOutputTail;
  // A character cut in two would show as garbage; a UTF-8 character has at
  // most three continuation bytes.
  for (int i = 0;
       i < 3 && start < trimmed.size() && isUtf8Continuation(trimmed[start]);
       ++i) {
    ++start;
  }
  return fmt::format("[... {} bytes cut ...] {}", start, trimmed.substr(start));
}

}  // namespace korvalen
