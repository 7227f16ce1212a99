// Masking of secrets in configuration dumps before they enter a bundle.
//
// Each mask understands one output format and replaces the value of every
// setting whose key looks sensitive by kMaskedValue. Masks never fail: text
// they cannot parse comes back unchanged.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace korvalen {

// What every masked value becomes, in every format.
inline constexpr std::string_view kMaskedValue = "********";

// True when the lower-cased key contains "pass", "secret", "token", "key" or
// "auth" anywhere.
bool isSensitiveKey(std::string_view key);

// Lines of KEY=VALUE (`env` output): a line whose key (the text before the
// first "=", untrimmed) is sensitive becomes KEY=********. In other lines
// the password of a URL ("redis://:pw@cache", "amqp://user:pw@mq") becomes
// ********; the rest of those lines, and a final newline, are kept.
std::string maskEnvOutput(std::string_view text);

// Alternating key and value lines (`redis-cli config get *`): the value line
// after a sensitive key line (trimmed) becomes ********.
std::string maskConfigPairs(std::string_view text);

// Erlang terms (`rabbitmqctl status` / `environment`): every two-element
// tuple {atom, value} whose atom is sensitive and whose value holds no
// braces or brackets becomes {atom,********}. Tuples with a nested tuple,
// list or map as value are left as they are.
std::string maskErlangConfig(std::string_view text);

// A JSON document, re-encoded with four-space indent, keys in ascending
// byte order and no final newline, every sensitive member's value replaced
// by the text ********. Integers keep every digit; floats print in their
// shortest round-trip form. Not JSON, or nested deeper than 10000 levels:
// returned unchanged.
std::string maskJSON(std::string_view text);

// The value with every member of a sensitive key, at any depth, replaced by
// the text ********. Only keys are inspected, never values.
nlohmann::json maskJSONValue(const nlohmann::json& value);

}  // namespace korvalen
