#include "report/html_text.h"

#include "core/control_escape.h"

namespace korvalen {
namespace {

// No file the tool writes has a longer path; a longer one is not linked.
constexpr std::size_t kMaxHrefPath = 1024;

bool isContinuationByte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

bool isUnreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
}

bool isUsableComponent(std::string_view component) {
  if (component.empty() || component == "." || component == "..") {
    return false;
  }
  for (char c : component) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == '\\') return false;
  }
  return true;
}

}  // namespace

std::string cutText(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  std::size_t end = limit;
  while (end > 0 && isContinuationByte(text[end])) --end;
  return std::string(text.substr(0, end)) + "\u2026";
}

std::string htmlText(std::string_view text, std::size_t limit) {
  const std::string visible = escapeControlCharacters(cutText(text, limit));
  std::string html;
  html.reserve(visible.size());
  for (char c : visible) {
    switch (c) {
      case '&': html += "&amp;"; break;
      case '<': html += "&lt;"; break;
      case '>': html += "&gt;"; break;
      case '"': html += "&quot;"; break;
      case '\'': html += "&#39;"; break;
      default: html += c;
    }
  }
  return html;
}

std::optional<std::string> bundleHref(std::string_view relativePath) {
  if (relativePath.empty() || relativePath.front() == '/' ||
      relativePath.size() > kMaxHrefPath) {
    return std::nullopt;
  }
  std::string href;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = relativePath.find('/', start);
    const std::string_view component = relativePath.substr(
        start, slash == std::string_view::npos ? std::string_view::npos
                                               : slash - start);
    if (!isUsableComponent(component)) return std::nullopt;
    for (char c : component) {
      if (isUnreserved(c)) {
        href += c;
      } else {
        static constexpr char kHex[] = "0123456789ABCDEF";
        const auto byte = static_cast<unsigned char>(c);
        href += '%';
        href += kHex[byte >> 4];
        href += kHex[byte & 0x0F];
      }
    }
    if (slash == std::string_view::npos) break;
    href += '/';
    start = slash + 1;
  }
  return href;
}

}  // namespace korvalen
