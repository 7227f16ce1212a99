/*
 * Refuses a name that is not exactly one path component, and reports the first rule it breaks,
 * checked in the order below.
 */
#include "core/path_component.h"

#include <fmt/format.h>

#include "core/quoted_text.h"

namespace korvalen {
namespace {

std::string_view whyUnsafe(std::string_view name) {
  if (name.empty()) return "empty";
  if (name == "." || name == "..") return "names a directory itself";
  if (name.find('/') != std::string_view::npos) return "holds a \"/\"";
  if (name.find('\0') != std::string_view::npos) return "holds a NUL byte";
  // An empty view means no reason was found; each real reason is non-empty.
  return {};
}

}  // namespace

Error checkPathComponent(std::string_view name) {
  std::string_view why = whyUnsafe(name);
  if (why.empty()) return Error();
  return errorf("unsafe file name {}: {}", quoteText(name), why);
}

}  // namespace korvalen
