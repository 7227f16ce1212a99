#include "mask/redaction_rules.h"

#include <re2/re2.h>
#include <re2/set.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "mask/masking.h"
#include "mask/secret_values.h"

namespace korvalen {
namespace {

// Latin-1, so that a line of invalid UTF-8 is read byte by byte instead of
// failing to match; every pattern here is ASCII.
RE2::Options redactionPatternOptions() {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  options.set_log_errors(false);
  return options;
}

// Key names that say their value is a secret, in key=value text, query
// strings and JSON members: one holding a marker, or one ending in "key"
// (telemetry_key, SIGNINGKEY) but not "key" alone, which in logs is mostly
// a cache or lookup key. "pass" alone would hide "passed=3" and
// "bypass=true"; "pwd" is kept for db_pwd and the like, but PWD and OLDPWD
// (the working directory in an environment listing) are no secrets.
// "auth" covers NEO4J_AUTH=user/password, "cookie" the Erlang cookie and
// session cookies.
constexpr std::string_view kSecretKeyMarkers =
    "passw|passphrase|pwd|secret|token|api[_-]?key|access[_-]?key|"
    "private[_-]?key|credential|signature|cookie|auth";
std::string secretKeyName() {
  return "(?:(?:" + std::string(kSecretKeyMarkers) +
         R"()[A-Za-z0-9_.\-]*|[A-Za-z0-9][_.\-]?key))";
}

// Indices in this order: RedactionCandidate.
const RE2::Set& candidateSet() {
  static const RE2::Set* set = [] {
    RE2::Options options = redactionPatternOptions();
    // The set walks whole blocks of lines; a larger budget than the
    // default keeps its automaton from running out on long blocks.
    options.set_max_mem(64 << 20);
    auto* built = new RE2::Set(options, RE2::UNANCHORED);
    const std::string patterns[] = {
        // The credential of a URL sits before an "@" after its "://".
        R"(://[^\n]*@)",
        R"(-----BEGIN [^\n]*PRIVATE KEY)",
        R"((?i)authorization)",
        R"(e[wy][A-Za-z0-9_\-]*\.e[wy])",
        "(?i)" + secretKeyName() + R"(\\?["']?[ \t]*[=:])",
        R"((?:AKIA|ASIA|ABIA|ACCA|AGPA|AIDA|AIPA|ANPA|ANVA|AROA|APKA)[A-Z0-9]{16})",
    };
    for (const std::string& pattern : patterns) built->Add(pattern, nullptr);
    built->Compile();
    return built;
  }();
  return *set;
}

bool isBase64UrlChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool isAlnum(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= '0' && c <= '9');
}

char lowerRuleChar(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string loweredText(std::string_view text) {
  std::string result(text);
  std::transform(result.begin(), result.end(), result.begin(), lowerRuleChar);
  return result;
}

struct Span {
  std::size_t begin;
  std::size_t end;
  // The mask stands in quotes: a bare JSON value (a number) masked
  // without them would leave the document unreadable as JSON.
  bool quoted = false;
};

// For every match of `pattern` in `line`, `decide` names the span to hide
// (or none); each span becomes ********, counted under `rule`. The search
// goes on after the match, so a value is looked at once.
template <typename Decide>
void maskMatches(std::string& line, const RE2& pattern, RedactionRule rule,
                 RedactionCounts& counts, Decide decide) {
  constexpr int kMaxGroups = 4;
  const std::string_view text(line);
  std::string out;
  std::size_t copied = 0;
  std::size_t pos = 0;
  const int groups =
      std::min(pattern.NumberOfCapturingGroups() + 1, kMaxGroups);
  re2::StringPiece match[kMaxGroups];
  while (pos <= text.size() && pattern.Match(text, pos, text.size(),
                                             RE2::UNANCHORED, match, groups)) {
    const std::size_t matchStart =
        static_cast<std::size_t>(match[0].data() - text.data());
    std::size_t next = matchStart + match[0].size();
    const std::optional<Span> span = decide(text, match);
    if (span && span->begin >= copied && span->end > span->begin &&
        text.substr(span->begin, span->end - span->begin) != kMaskedValue) {
      out.append(text.substr(copied, span->begin - copied));
      if (span->quoted) out += '"';
      out.append(kMaskedValue);
      if (span->quoted) out += '"';
      copied = span->end;
      ++counts[rule];
      next = std::max(next, span->end);
    }
    pos = next > matchStart ? next : matchStart + 1;
  }
  if (copied == 0) return;
  out.append(text.substr(copied));
  line = std::move(out);
}

std::size_t offsetOf(std::string_view text, const re2::StringPiece& piece) {
  return static_cast<std::size_t>(piece.data() - text.data());
}

// URL credentials, told apart by scheme: a database or queue connection
// string, or any other URL.
bool isConnectionScheme(std::string_view scheme) {
  std::string base = loweredText(scheme.substr(0, scheme.find('+')));
  static constexpr std::array<std::string_view, 8> kSchemes = {
      "postgres", "postgresql", "amqp", "amqps",
      "redis",    "rediss",     "bolt", "neo4j"};
  return std::find(kSchemes.begin(), kSchemes.end(), base) != kSchemes.end();
}

void redactUrls(std::string& line, RedactionCounts& counts) {
  std::optional<std::string> masked =
      maskedUrlCredentials(line, [&counts](std::string_view scheme) {
        ++counts[isConnectionScheme(scheme) ? RedactionRule::ConnectionString
                                            : RedactionRule::UrlCredentials];
      });
  if (masked) line = std::move(*masked);
}

// "Authorization: Bearer X", 'authorization': 'Basic X',
// \"Authorization\":\"Token X\", authorization=Bearer X: X is hidden, the
// scheme word stays.
void redactAuthorization(std::string& line, RedactionCounts& counts) {
  static const RE2 pattern(
      R"((?i)authorization\\?["']?[ \t]*[:=][ \t]*\\?["']?(?:bearer|basic|token)[ \t]+([^\s"'\\,;]+))",
      redactionPatternOptions());
  maskMatches(line, pattern, RedactionRule::Authorization, counts,
              [](std::string_view text, const re2::StringPiece* match) {
                const std::size_t begin = offsetOf(text, match[1]);
                return std::optional<Span>({begin, begin + match[1].size()});
              });
}

int base64UrlValue(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-' || c == '+') return 62;
  if (c == '_' || c == '/') return 63;
  return -1;
}

std::string decodeBase64Url(std::string_view text) {
  std::string decoded;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    const int value = base64UrlValue(c);
    if (value < 0) break;
    buffer = (buffer << 6) | static_cast<unsigned>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      decoded.push_back(static_cast<char>((buffer >> bits) & 0xff));
    }
  }
  return decoded;
}

// A token's first part is a JSON object naming its algorithm or type; a
// word that merely looks like one (two "ey" parts) does not.
bool isTokenHeader(std::string_view part) {
  const std::string header = decodeBase64Url(part);
  const std::size_t open = header.find_first_not_of(" \t\r\n");
  if (open == std::string::npos || header[open] != '{') return false;
  return header.find("\"alg\"") != std::string::npos ||
         header.find("\"typ\"") != std::string::npos ||
         header.find("\"enc\"") != std::string::npos;
}

void redactJsonWebTokens(std::string& line, RedactionCounts& counts) {
  static const RE2 pattern(
      R"((e[wy][A-Za-z0-9_\-]{4,})\.e[wy][A-Za-z0-9_\-]{4,}\.[A-Za-z0-9_\-]*)",
      redactionPatternOptions());
  maskMatches(line, pattern, RedactionRule::JsonWebToken, counts,
              [](std::string_view text,
                 const re2::StringPiece* match) -> std::optional<Span> {
                const std::size_t begin = offsetOf(text, match[0]);
                // Part of a longer word: not a token of its own.
                if (begin > 0 && (isBase64UrlChar(text[begin - 1]) ||
                                  text[begin - 1] == '.')) {
                  return std::nullopt;
                }
                if (!isTokenHeader(match[1])) return std::nullopt;
                return Span{begin, begin + match[0].size()};
              });
}

bool isSecretKeyChar(char c) {
  return isAlnum(c) || c == '/' || c == '+';
}

// A secret access key: 40 characters of base64's alphabet with upper and
// lower case letters and digits (a hex digest of 40 has no upper case).
bool looksLikeSecretAccessKey(std::string_view word) {
  bool upper = false, lower = false, digit = false;
  for (char c : word) {
    upper = upper || (c >= 'A' && c <= 'Z');
    lower = lower || (c >= 'a' && c <= 'z');
    digit = digit || (c >= '0' && c <= '9');
  }
  return word.size() == 40 && upper && lower && digit;
}

void redactSecretAccessKeys(std::string& line, RedactionCounts& counts) {
  std::string out;
  std::size_t copied = 0;
  std::size_t i = 0;
  while (i < line.size()) {
    if (!isSecretKeyChar(line[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < line.size() && isSecretKeyChar(line[end])) ++end;
    const std::string_view word = std::string_view(line).substr(i, end - i);
    const bool padded = end < line.size() && line[end] == '=';
    if (!padded && looksLikeSecretAccessKey(word)) {
      out.append(line, copied, i - copied);
      out.append(kMaskedValue);
      copied = end;
      ++counts[RedactionRule::AwsSecretAccessKey];
    }
    i = end;
  }
  if (copied == 0) return;
  out.append(line, copied);
  line = std::move(out);
}

// Access key IDs, and on a line that holds one, the secret beside it.
void redactAwsKeys(std::string& line, RedactionCounts& counts) {
  static const RE2 pattern(
      R"((?:AKIA|ASIA|ABIA|ACCA|AGPA|AIDA|AIPA|ANPA|ANVA|AROA|APKA)[A-Z0-9]{16})",
      redactionPatternOptions());
  const std::uint64_t before = counts[RedactionRule::AwsAccessKeyId];
  maskMatches(line, pattern, RedactionRule::AwsAccessKeyId, counts,
              [](std::string_view text,
                 const re2::StringPiece* match) -> std::optional<Span> {
                const std::size_t begin = offsetOf(text, match[0]);
                const std::size_t end = begin + match[0].size();
                if (begin > 0 && isAlnum(text[begin - 1])) return std::nullopt;
                if (end < text.size() && isAlnum(text[end]))
                  return std::nullopt;
                return Span{begin, end};
              });
  if (counts[RedactionRule::AwsAccessKeyId] != before) {
    redactSecretAccessKeys(line, counts);
  }
}

std::size_t closingValueQuote(std::string_view text, std::size_t open) {
  for (std::size_t i = open + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == text[open]) {
      return i;
    }
  }
  return std::string_view::npos;
}

// The value after a secret key's separator, at `start`: the inside of its
// quotes (also quotes escaped inside a JSON string: \"value\"), else up to
// white space or a character that ends a value in query strings, lists
// and connection strings. None for an empty value, a nested object or
// list, and null, true, false and None, which hide nothing.
std::optional<Span> secretValueAt(std::string_view text, std::size_t start) {
  if (start >= text.size()) return std::nullopt;
  const char first = text[start];
  if (first == '"' || first == '\'') {
    std::size_t close = closingValueQuote(text, start);
    if (close == std::string_view::npos) close = text.size();
    return Span{start + 1, close};
  }
  if (first == '\\' && start + 1 < text.size() &&
      (text[start + 1] == '"' || text[start + 1] == '\'')) {
    const std::string_view quote = text.substr(start, 2);
    std::size_t close = text.find(quote, start + 2);
    if (close == std::string_view::npos) close = text.size();
    return Span{start + 2, close};
  }
  if (first == '{' || first == '[') return std::nullopt;
  std::size_t end = start;
  while (end < text.size()) {
    const char c = text[end];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '&' ||
        c == ';' || c == ',' || c == '"' || c == '\'' || c == '\\' ||
        c == ')' || c == ']' || c == '}' || c == '<' || c == '>') {
      break;
    }
    ++end;
  }
  const std::string word = loweredText(text.substr(start, end - start));
  if (word == "null" || word == "true" || word == "false" || word == "none") {
    return std::nullopt;
  }
  return Span{start, end};
}

bool startsWithAuthScheme(std::string_view value) {
  const std::string start = loweredText(value.substr(0, 7));
  return start.starts_with("bearer ") || start.starts_with("basic ") ||
         start.starts_with("token ");
}

// key=value, key = "value", "key": "value", 'key': value, \"key\":\"v\".
// The colon form only after a quoted key: "Token: expired" in a sentence
// is no setting.
void redactSecretParameters(std::string& line, RedactionCounts& counts) {
  static const RE2 pattern(
      R"(((?i)[A-Za-z0-9_.\-]*)" + secretKeyName() +
          R"()(\\?["']?[ \t]*=[ \t]*|\\?["'][ \t]*:[ \t]*))",
      redactionPatternOptions());
  maskMatches(line, pattern, RedactionRule::SecretParameter, counts,
              [](std::string_view text,
                 const re2::StringPiece* match) -> std::optional<Span> {
                const std::string key = loweredText(match[1]);
                if (key == "pwd" || key == "oldpwd") return std::nullopt;
                const std::size_t separator = offsetOf(text, match[2]);
                // "==" compares; it assigns nothing.
                const std::size_t valueStart = separator + match[2].size();
                if (valueStart < text.size() && text[valueStart] == '=') {
                  return std::nullopt;
                }
                std::optional<Span> value = secretValueAt(text, valueStart);
                // A JSON member's bare value: the mask goes in quotes.
                if (value && value->begin == valueStart &&
                    match[2].find(':') != re2::StringPiece::npos) {
                  value->quoted = true;
                }
                // The credential of "authorization=Bearer X" is the
                // Authorization rule's; the scheme word is no secret.
                if (value && key.ends_with("authorization") &&
                    startsWithAuthScheme(text.substr(value->begin))) {
                  return std::nullopt;
                }
                return value;
              });
}

}  // namespace

void redactionCandidates(std::string_view text, std::vector<int>& out) {
  out.clear();
  RE2::Set::ErrorInfo error{};
  if (candidateSet().Match(text, &out, &error)) return;
  if (error.kind == RE2::Set::kNoError) return;
  // Without an answer every rule runs: slower, never leakier.
  out.clear();
  for (int i = 0; i <= static_cast<int>(RedactionCandidate::AwsAccessKey);
       ++i) {
    out.push_back(i);
  }
}

bool hasCandidate(const std::vector<int>& candidates,
                  RedactionCandidate candidate) {
  return std::find(candidates.begin(), candidates.end(),
                   static_cast<int>(candidate)) != candidates.end();
}

void redactLineWithRules(std::string& line, const std::vector<int>& candidates,
                         RedactionCounts& counts) {
  // Broad rules first: the credential of an Authorization header that is
  // also a token counts once, as the header's.
  if (hasCandidate(candidates, RedactionCandidate::Url)) {
    redactUrls(line, counts);
  }
  if (hasCandidate(candidates, RedactionCandidate::Authorization)) {
    redactAuthorization(line, counts);
  }
  if (hasCandidate(candidates, RedactionCandidate::JsonWebToken)) {
    redactJsonWebTokens(line, counts);
  }
  if (hasCandidate(candidates, RedactionCandidate::AwsAccessKey)) {
    redactAwsKeys(line, counts);
  }
  if (hasCandidate(candidates, RedactionCandidate::SecretParameter)) {
    redactSecretParameters(line, counts);
  }
}

}  // namespace korvalen
