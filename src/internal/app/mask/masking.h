// Masking of secrets in configuration dumps before they enter a bundle.
//
// Each mask understands one output format and replaces the value of every
// setting whose key looks sensitive by kMaskedValue. Every mask also masks
// the values that are secrets whatever their key (URL credentials, PEM
// private keys; mask/secret_values.h). Masks never fail, and text a mask
// cannot parse is not passed through raw: it goes through maskLines.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace korvalen {

// What every masked value becomes, in every format.
inline constexpr std::string_view kMaskedValue = "********";

// True when the lower-cased key contains one of the sensitive-key markers
// anywhere: "pass", "secret", "token", "key", "auth", "cookie",
// "dn_lookup_bind" or "other_bind".
bool isSensitiveKey(std::string_view key);

// The fallback for text of no known format (an error page, a traceback, a
// truncated document), line by line:
// - "KEY=VALUE" and "export KEY=VALUE" at the start of a line, KEY a name
//   such as DB_PASSWORD or spring.datasource.password: a sensitive KEY's
//   value, to the end of the line, becomes ********;
// - "KEY: VALUE" at the start of a line (YAML, HTTP headers, "Name: value"
//   reports), KEY unquoted and possibly holding spaces: the same;
// - "KEY": VALUE and 'KEY': VALUE anywhere in a line (JSON members,
//   Python dictionaries): a quoted value keeps its quotes around ********,
//   a list or object on the line becomes "********", anything else runs to
//   the next ",", "}" or "]";
// - a sensitive key whose value is empty, a YAML block indicator ("|",
//   ">") or an opening "{" or "[" left open also hides the lines below it
//   that are indented deeper than its own line;
// - URL credentials and private keys, as everywhere.
std::string maskLines(std::string_view text);

// Takes each piece of a masked text in order.
using MaskedTextWriter = std::function<void(std::string_view piece)>;

// maskLines, handing the masked text on in pieces of whole lines (about
// 1 MiB each) instead of returning it: a text as large as a command's
// whole output is then not held masked and unmasked at once.
void maskLinesInPieces(std::string_view text, const MaskedTextWriter& write);

// A command's words joined by single spaces, for a failure report: each
// word masked on its own by maskLines' rules (a word "DB_PASSWORD=x" or
// "api_token: x", a URL, a private key), and the value of an option whose
// name is sensitive: "--password=x" becomes "--password=********", and the
// word after "--password" or "-password" becomes ********.
std::string maskCommandLine(const std::vector<std::string>& words);

// Lines of KEY=VALUE (`env` output): a line whose key (the text before the
// first "=", untrimmed) is sensitive becomes KEY=********, and the lines
// after it that do not start a variable of their own (NAME=...) belong to
// its value and are dropped, so a multi-line value is hidden to its end.
// Other lines go through maskLines' rules; a final newline is kept.
std::string maskEnvOutput(std::string_view text);

// Alternating key and value lines (`redis-cli config get *`): the value line
// after a sensitive key line (trimmed) becomes ********; URL credentials
// are masked in every line. A listing with an odd number of lines is not a
// clean pair listing and also goes through maskLines.
std::string maskConfigPairs(std::string_view text);

// Erlang terms (`rabbitmqctl status` / `environment`): every tuple
// {atom, value} whose atom (bare, or quoted with apostrophes) is sensitive
// becomes {atom,********}, whatever its value holds: nested tuples, lists,
// maps, and braces or brackets inside strings and binaries. A tuple left
// open at the end of the text is masked to the end. The text around the
// terms goes through maskLines' rules ("Key: value" status reports).
std::string maskErlangConfig(std::string_view text);

// A JSON document, re-encoded with four-space indent, keys in ascending
// byte order and no final newline, masked by maskJSONValue. Integers keep
// every digit; floats print in their shortest round-trip form. Not JSON,
// or nested deeper than 10000 levels: masked by maskLines instead.
std::string maskJSON(std::string_view text);

// The value with every member of a sensitive key, at any depth, replaced by
// the text ********; in a name/value entry ({"name": "DB_PASSWORD",
// "value": ...}, also "key" for "name", any letter case) the value member
// is replaced when the name is sensitive. Text values have their URL
// credentials and private keys masked.
nlohmann::json maskJSONValue(const nlohmann::json& value);

}  // namespace korvalen
