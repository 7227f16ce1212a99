#include "core/json_text.h"

#include <exception>

namespace korvalen {
namespace {

constexpr int kIndent = 4;

// nlohmann's dump never produces "<", ">" or "&" outside a string: the
// structural characters, numbers and literals cannot contain them. So every
// occurrence in the dumped text belongs to a key or a text value, and
// replacing them in the finished text is the same as escaping them inside
// each string. The replacements are themselves valid JSON escapes.
std::string escapeHtmlCharacters(const std::string& dumped) {
  std::string escaped;
  escaped.reserve(dumped.size());
  for (char c : dumped) {
    switch (c) {
      case '<': escaped += "\\u003c"; break;
      case '>': escaped += "\\u003e"; break;
      case '&': escaped += "\\u0026"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

template <typename JsonValue>
Expected<std::string> encode(const JsonValue& value) {
  try {
    return escapeHtmlCharacters(
        value.dump(kIndent, ' ', false, JsonValue::error_handler_t::replace));
  } catch (const std::exception& e) {
    return makeError(e.what());
  }
}

}  // namespace

Expected<std::string> encodeIndentedJson(const nlohmann::ordered_json& value) {
  return encode(value);
}

Expected<std::string> encodeIndentedJson(const nlohmann::json& value) {
  return encode(value);
}

}  // namespace korvalen
