// The JSON text form shared by everything the tool writes as JSON.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

#include "core/error.h"

namespace korvalen {

// Encodes `value` indented by four spaces per level, with no newline after
// the last line. Besides the standard escapes, "<", ">" and "&" inside text
// are written as \u003c, \u003e and \u0026 so that the file stays inert if
// someone opens it in a browser or pastes it into HTML. Invalid UTF-8 in
// text is replaced by U+FFFD rather than failing the whole document.
// Members come out in the order the value keeps them: insertion order for
// ordered_json, ascending byte order of the keys for json.
Expected<std::string> encodeIndentedJson(const nlohmann::ordered_json& value);
Expected<std::string> encodeIndentedJson(const nlohmann::json& value);

}  // namespace korvalen
