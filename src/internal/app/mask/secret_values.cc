#include "mask/secret_values.h"

#include "mask/masking.h"

namespace korvalen {
namespace {

constexpr std::string_view kSchemeSeparator = "://";
constexpr std::string_view kPemBegin = "-----BEGIN ";
constexpr std::string_view kPemEnd = "-----END ";
constexpr std::string_view kPemDashes = "-----";
constexpr std::string_view kPrivateKeyLabel = "PRIVATE KEY";

bool isAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isSchemeChar(char c) {
  return isAsciiLetter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.';
}

bool isUrlQuote(char c) {
  return c == '"' || c == '\'' || c == '`';
}

// White space and control characters end an unquoted URL.
bool endsUnquotedUrl(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte <= 0x20 || byte == 0x7f;
}

// The text of a URL after its "://": where it ends and its last "@" (npos
// when there is none).
struct UrlRest {
  std::size_t end = 0;
  std::size_t lastAt = std::string_view::npos;
};

UrlRest urlRest(std::string_view text, std::size_t from, char quote) {
  UrlRest rest{text.size()};
  for (std::size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    if (quote != '\0' ? (c == quote || c == '\n' || c == '\r')
                      : endsUnquotedUrl(c)) {
      rest.end = i;
      break;
    }
    if (c == '@') rest.lastAt = i;
  }
  return rest;
}

// The first character of the scheme that ends just before `separator`, or
// `separator` itself when there is none. A scheme should start with a
// letter, but one that does not still introduces credentials.
std::size_t schemeStartBefore(std::string_view text, std::size_t separator) {
  std::size_t start = separator;
  while (start > 0 && isSchemeChar(text[start - 1])) --start;
  return start;
}

}  // namespace

std::optional<std::string> maskedUrlCredentials(std::string_view text) {
  return maskedUrlCredentials(text, MaskedUrlNotice());
}

std::optional<std::string> maskedUrlCredentials(std::string_view text,
                                                const MaskedUrlNotice& notice) {
  std::string masked;
  std::size_t copied = 0;  // text before this index is in `masked`
  std::size_t search = 0;
  // Every "://" of one unquoted stretch shares its end and last "@": they
  // are measured once, so that masking stays linear whatever the text.
  UrlRest stretch;
  for (std::size_t separator = text.find(kSchemeSeparator, search);
       separator != std::string_view::npos;
       separator = text.find(kSchemeSeparator, search)) {
    search = separator + kSchemeSeparator.size();
    const std::size_t schemeStart = schemeStartBefore(text, separator);
    if (schemeStart == separator) continue;
    const std::size_t authority = search;
    const char quote = schemeStart > 0 && isUrlQuote(text[schemeStart - 1])
                           ? text[schemeStart - 1]
                           : '\0';
    UrlRest rest;
    if (quote != '\0') {
      rest = urlRest(text, authority, quote);
    } else {
      if (authority >= stretch.end) stretch = urlRest(text, authority, '\0');
      rest = stretch;
    }
    const std::size_t at = rest.lastAt;
    if (at == std::string_view::npos || at < authority) continue;
    const std::string_view userInfo = text.substr(authority, at - authority);
    const std::size_t colon = userInfo.find(':');
    if (userInfo.substr(0, colon).find_first_of("/?#") !=
        std::string_view::npos) {
      continue;
    }
    const std::size_t secret =
        colon == std::string_view::npos ? authority : authority + colon + 1;
    search = at + 1;
    if (secret == at) continue;
    if (text.substr(secret, at - secret) == kMaskedValue) continue;
    if (notice) notice(text.substr(schemeStart, separator - schemeStart));
    masked.append(text.substr(copied, secret - copied));
    masked.append(kMaskedValue);
    copied = at;
  }
  if (copied == 0) return std::nullopt;
  masked.append(text.substr(copied));
  return masked;
}

std::optional<std::string> maskedPrivateKeyBlocks(std::string_view text) {
  return maskPrivateKeyBlocksCounted(text).masked;
}

PrivateKeyMasking maskPrivateKeyBlocksCounted(std::string_view text) {
  PrivateKeyMasking result;
  std::string masked;
  std::size_t copied = 0;
  std::size_t search = 0;
  for (std::size_t begin = text.find(kPemBegin, search);
       begin != std::string_view::npos; begin = text.find(kPemBegin, search)) {
    const std::size_t labelStart = begin + kPemBegin.size();
    const std::size_t labelEnd = text.find(kPemDashes, labelStart);
    if (labelEnd == std::string_view::npos) break;
    const std::string_view label =
        text.substr(labelStart, labelEnd - labelStart);
    if (label.find('\n') != std::string_view::npos ||
        label.find(kPrivateKeyLabel) == std::string_view::npos) {
      search = labelStart;
      continue;
    }
    std::size_t blockEnd = text.size();
    ++result.blocks;
    result.leftOpen = true;
    const std::size_t end = text.find(kPemEnd, labelEnd + kPemDashes.size());
    if (end != std::string_view::npos) {
      const std::size_t closing = text.find(kPemDashes, end + kPemEnd.size());
      if (closing != std::string_view::npos) {
        blockEnd = closing + kPemDashes.size();
        result.leftOpen = false;
      }
    }
    masked.append(text.substr(copied, begin - copied));
    masked.append(kMaskedValue);
    copied = search = blockEnd;
    if (blockEnd == text.size()) break;
  }
  if (result.blocks == 0) return result;
  masked.append(text.substr(copied));
  result.masked = std::move(masked);
  return result;
}

std::string maskUrlCredentials(std::string_view text) {
  std::optional<std::string> masked = maskedUrlCredentials(text);
  return masked ? std::move(*masked) : std::string(text);
}

std::string maskPrivateKeyBlocks(std::string_view text) {
  std::optional<std::string> masked = maskedPrivateKeyBlocks(text);
  return masked ? std::move(*masked) : std::string(text);
}

std::string maskSecretValues(std::string_view text) {
  std::string masked(text);
  maskSecretValuesInPlace(masked);
  return masked;
}

void maskSecretValuesInPlace(std::string& text) {
  if (std::optional<std::string> masked = maskedPrivateKeyBlocks(text)) {
    text = std::move(*masked);
  }
  if (std::optional<std::string> masked = maskedUrlCredentials(text)) {
    text = std::move(*masked);
  }
}

}  // namespace korvalen
