// The mask of JSON documents.
#include <algorithm>
#include <string>

#include "core/json_text.h"
#include "core/utf8_repair.h"
#include "mask/entry_keys.h"
#include "mask/masking.h"
#include "mask/secret_values.h"

namespace korvalen {
namespace {

// Deeper documents are masked line by line rather than parsed.
constexpr int kMaxJsonDepth = 10000;

// An entry of a name/value list ({"name": "DB_PASSWORD", "value": "..."},
// as Kubernetes, container engines and many APIs list variables) whose name
// is sensitive: its value is a secret although its own key is "value".
bool isSensitiveNamedEntry(const nlohmann::json& object) {
  for (const auto& [key, member] : object.items()) {
    if (isEntryNameKey(key) && member.is_string() &&
        isSensitiveKey(member.get_ref<const std::string&>())) {
      return true;
    }
  }
  return false;
}

}  // namespace

nlohmann::json maskJSONValue(const nlohmann::json& value) {
  if (value.is_object()) {
    const bool namedSecret = isSensitiveNamedEntry(value);
    nlohmann::json masked = nlohmann::json::object();
    for (const auto& [key, member] : value.items()) {
      const bool secret =
          isSensitiveKey(key) || (namedSecret && isEntryValueKey(key));
      masked[key] =
          secret ? nlohmann::json(kMaskedValue) : maskJSONValue(member);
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
  if (value.is_string()) {
    return maskSecretValues(value.get_ref<const std::string&>());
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
  // whole document; repairing the bytes to U+FFFD first keeps it a
  // document whose keys can be read.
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
  // Text that is no JSON document (an error page, a truncated answer, a
  // warning before the document) is still masked, line by line.
  if (value.is_discarded() || deepest > kMaxJsonDepth) return maskLines(text);
  Expected<std::string> encoded = encodeIndentedJson(maskJSONValue(value));
  if (!encoded) return maskLines(text);
  return std::move(encoded).value();
}

}  // namespace korvalen
