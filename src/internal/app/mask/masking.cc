#include "mask/masking.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "core/json_text.h"
#include "core/text_trim.h"
#include "core/utf8_repair.h"

namespace korvalen {
namespace {

// "auth" is a safety addition to the classic four markers: Redis keeps the
// replication password in `masterauth`, and settings such as auth_token or
// authorization carry credentials too, yet none of them contains "pass",
// "secret", "token" or "key" in every spelling. Masking a harmless setting
// costs little; leaking a password into a support bundle does not.
constexpr std::array<std::string_view, 5> kSensitiveKeyMarkers = {
    "pass", "secret", "token", "key", "auth"};

// Deeper documents are returned unchanged rather than masked.
constexpr int kMaxJsonDepth = 10000;

// U+212A KELVIN SIGN, whose lower case is the ASCII letter "k".
constexpr std::string_view kKelvinSign = "\xE2\x84\xAA";

// The markers are ASCII, so only characters whose lower case is ASCII can
// complete one: the ASCII letters and the Kelvin sign (U+0130, the other
// such character, lowers to "i", which no marker holds). Every other
// non-ASCII character lowers to a non-ASCII one (fullwidth "ＰＡＳＳ" stays
// fullwidth), so its bytes are kept as they are; they cannot form or break
// an ASCII marker.
std::string lowerForMarkerSearch(std::string_view key) {
  std::string lowered;
  lowered.reserve(key.size());
  while (!key.empty()) {
    if (key.substr(0, kKelvinSign.size()) == kKelvinSign) {
      lowered += 'k';
      key.remove_prefix(kKelvinSign.size());
      continue;
    }
    char c = key.front();
    lowered += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    key.remove_prefix(1);
  }
  return lowered;
}

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t newline = text.find('\n'); newline != std::string::npos;
       newline = text.find('\n', start)) {
    lines.push_back(text.substr(start, newline - start));
    start = newline + 1;
  }
  lines.push_back(text.substr(start));
  return lines;
}

template <typename Line>
std::string joinLines(const std::vector<Line>& lines) {
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += lines[i];
  }
  return joined;
}

// The password of a URL's user information ("scheme://user:password@"):
// connection URLs such as KORVALEN_REDIS_URL carry one under a harmless key.
// Latin-1 mode for the same reason as the Erlang pattern below: a value
// with invalid UTF-8 is still searched byte by byte.
const RE2& urlPasswordPattern() {
  static const RE2 pattern = [] {
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingLatin1);
    return RE2(R"(([A-Za-z][A-Za-z0-9+.\-]*://[^:/@\s]*:)[^@/\s]+@)", options);
  }();
  return pattern;
}

std::string maskUrlPasswords(std::string_view value) {
  std::string masked(value);
  RE2::GlobalReplace(&masked, urlPasswordPattern(),
                     "\\1" + std::string(kMaskedValue) + "@");
  return masked;
}

std::string maskEnvLine(std::string_view line) {
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) return std::string(line);
  std::string_view key = line.substr(0, equals);
  if (!isSensitiveKey(key)) return maskUrlPasswords(line);
  return std::string(key) + "=" + std::string(kMaskedValue);
}

// A two-element tuple whose first element is an atom, optionally quoted,
// and whose second element holds no nested tuple, list or map. Compiled on
// first use and shared read-only afterwards (RE2 is safe for concurrent
// matching). Latin-1 mode makes the negated class match any byte, so a
// value with invalid UTF-8 still matches; the pattern itself is ASCII, so
// valid UTF-8 is matched exactly as in UTF-8 mode.
const RE2& erlangSettingPattern() {
  static const RE2 pattern = [] {
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingLatin1);
    return RE2(R"(\{\s*'?([A-Za-z0-9_.]+)'?\s*,([^{}\[\]]*)\})", options);
  }();
  return pattern;
}

}  // namespace

bool isSensitiveKey(std::string_view key) {
  const std::string lowered = lowerForMarkerSearch(key);
  for (std::string_view marker : kSensitiveKeyMarkers) {
    if (lowered.find(marker) != std::string::npos) return true;
  }
  return false;
}

std::string maskEnvOutput(std::string_view text) {
  std::vector<std::string> lines;
  for (std::string_view line : splitLines(text)) {
    lines.push_back(maskEnvLine(line));
  }
  return joinLines(lines);
}

std::string maskConfigPairs(std::string_view text) {
  std::vector<std::string_view> lines = splitLines(text);
  for (std::size_t key = 0; key + 1 < lines.size(); key += 2) {
    // Trimming cannot change the verdict (markers hold no white space); it
    // is done so that the key reads as the key.
    if (isSensitiveKey(trimSpace(lines[key]))) lines[key + 1] = kMaskedValue;
  }
  return joinLines(lines);
}

std::string maskErlangConfig(std::string_view text) {
  const RE2& pattern = erlangSettingPattern();
  std::string masked;
  masked.reserve(text.size());
  std::size_t position = 0;
  std::array<re2::StringPiece, 2> match;  // whole tuple, atom
  while (position < text.size() &&
         pattern.Match(text, position, text.size(), RE2::UNANCHORED,
                       match.data(), static_cast<int>(match.size()))) {
    const std::size_t start = match[0].data() - text.data();
    masked.append(text.substr(position, start - position));
    std::string_view atom(match[1].data(), match[1].size());
    if (isSensitiveKey(atom)) {
      masked.append("{").append(atom).append(",").append(kMaskedValue);
      masked.append("}");
    } else {
      masked.append(match[0].data(), match[0].size());
    }
    position = start + match[0].size();
  }
  masked.append(text.substr(position));
  return masked;
}

nlohmann::json maskJSONValue(const nlohmann::json& value) {
  if (value.is_object()) {
    nlohmann::json masked = nlohmann::json::object();
    for (const auto& [key, member] : value.items()) {
      masked[key] = isSensitiveKey(key) ? nlohmann::json(kMaskedValue)
                                        : maskJSONValue(member);
    }
    return masked;
  }
  if (value.is_array()) {
    nlohmann::json masked = nlohmann::json::array();
    for (const nlohmann::json& element : value) {
      masked.push_back(maskJSONValue(element));
    }
    return masked;
  }
  return value;
}

// Integers stay exact: nlohmann keeps them as 64-bit signed or unsigned
// values instead of passing them through a double, so ids and sizes beyond
// 2^53 survive the masking unchanged. This is a deliberate safety choice
// (a dump must not silently alter data); floats still print in their
// shortest round-trip form.
std::string maskJSON(std::string_view text) {
  // Invalid UTF-8 inside a text value would make the parser reject the
  // whole document and so leave every secret in it unmasked; repairing the
  // bytes to U+FFFD first keeps the document maskable.
  int deepest = 0;
  auto trackDepth = [&deepest](int depth, nlohmann::json::parse_event_t,
                               nlohmann::json&) {
    deepest = std::max(deepest, depth);
    return true;
  };
  nlohmann::json value = nlohmann::json::parse(repairUtf8(text), trackDepth,
                                               /*allow_exceptions=*/false);
  // Masking and encoding recurse once per level; a bound keeps a hostile
  // document from exhausting the stack. Real configurations are shallow.
  if (value.is_discarded() || deepest > kMaxJsonDepth) {
    return std::string(text);
  }
  Expected<std::string> encoded = encodeIndentedJson(maskJSONValue(value));
  if (!encoded) return std::string(text);
  return std::move(encoded).value();
}

}  // namespace korvalen
