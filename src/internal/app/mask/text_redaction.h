// Redaction of secrets in free text of any size (container logs, command
// listings, dumps), as a stream.
//
// Configuration dumps have formats, and their masks hide values by key
// (mask/masking.h). A log has no format: what gives a secret away there is
// its shape. The redactor hides, line by line, the values that look like
// secrets whatever surrounds them, and keeps the rest of the line as it was
// so that it still reads:
//
//   url_credentials     scheme://user:********@host, as every mask does
//   connection_string   the same for the database and queue schemes
//                       (postgres, postgresql, amqp, redis, bolt, neo4j and
//                       their "+driver" and "s" forms)
//   private_key         a PEM private-key block, BEGIN through END, becomes
//                       ******** (across lines; one left open is hidden to
//                       the end of the stream, as masks hide it to the end
//                       of a text)
//   authorization       the credential after "Authorization: Bearer",
//                       "Basic" or "Token" (also quoted, or "=" joined)
//   json_web_token      a whole JSON Web Token: three dot-separated
//                       base64url parts whose first one decodes to a JSON
//                       header naming "alg", "typ" or "enc"
//   secret_parameter    the value of key=value, key="value" and
//                       "key": "value" when the key names a secret
//                       (password, passphrase, secret, token, api key,
//                       access key, private key, credential, signature,
//                       pwd); query strings included
//   aws_access_key_id   an AWS access key ID (AKIA..., ASIA..., ...)
//   aws_secret_access_key
//                       a 40-character key of mixed case and digits on the
//                       same line as an access key ID
//
// Every masked value becomes ******** (kMaskedValue). A value that already
// reads ******** is left alone and not counted: a dump masked before passes
// unchanged.
//
// An RE2 set of cheap patterns, each a superset of one rule, looks at a
// block of lines at once; only the lines of a block that hits go through
// the exact rules the set names for them. Memory is bounded whatever the
// input: a line longer than kMaxRedactedLineBytes is redacted in pieces
// (cut at white space or punctuation near the limit where there is some),
// and a private-key block longer than kMaxKeyBlockBytes is hidden to its
// END line without being held.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/io.h"

namespace korvalen {

enum class RedactionRule : std::size_t {
  UrlCredentials,
  ConnectionString,
  PrivateKey,
  Authorization,
  JsonWebToken,
  SecretParameter,
  AwsAccessKeyId,
  AwsSecretAccessKey,
};

inline constexpr std::size_t kRedactionRuleCount = 8;

// The rule's name in reports: "url_credentials", "connection_string", ...
std::string_view redactionRuleName(RedactionRule rule);

// Values masked, per rule (indexed by RedactionRule).
struct RedactionCounts {
  std::array<std::uint64_t, kRedactionRuleCount> byRule{};

  std::uint64_t& operator[](RedactionRule rule) {
    return byRule[static_cast<std::size_t>(rule)];
  }
  std::uint64_t operator[](RedactionRule rule) const {
    return byRule[static_cast<std::size_t>(rule)];
  }
  std::uint64_t total() const;
};

inline constexpr std::size_t kMaxRedactedLineBytes = 256 * 1024;
inline constexpr std::size_t kMaxKeyBlockBytes = 1024 * 1024;

// Takes the redacted text in order; a failure ends the redaction.
using RedactedTextSink = std::function<Error(std::string_view piece)>;

// Redacts a text handed over in pieces of any size (a line may be split
// between pieces). Not for use from several threads at once; any number of
// redactors may run side by side.
class TextRedactor {
 public:
  explicit TextRedactor(RedactedTextSink sink);
  ~TextRedactor();
  TextRedactor(const TextRedactor&) = delete;
  TextRedactor& operator=(const TextRedactor&) = delete;

  // Redacts what forms whole lines and passes it on; keeps the rest.
  Error write(std::string_view bytes);

  // Redacts and passes on what is left (a last line without newline, a
  // private key left open). Call once, after the last write.
  Error finish();

  const RedactionCounts& counts() const { return counts_; }

 private:
  struct Line {
    std::string_view text;  // without its newline
    bool newline;
  };

  Error processCompleteLines(std::string_view block);
  Error processLine(Line line);
  Error processKeyBlockLine(Line line);
  Error emitAroundKeyBlock(std::string_view text);
  Error emitRedactedLine(std::string_view text, bool newline);
  Error emit(std::string_view text);
  Error flushOutput();
  Error cutLongPending();

  RedactedTextSink sink_;
  RedactionCounts counts_;
  std::string pending_;   // the start of a line not yet complete
  std::string output_;    // redacted text not yet handed on
  std::string keyBlock_;  // a private-key block waiting for its END line
  bool inKeyBlock_ = false;
  bool droppingKeyBlock_ = false;  // too long to hold: hidden up to END
  std::vector<int> candidates_;
};

// Reads `source` to its end through a TextRedactor into `sink`; the counts
// of what was masked.
Expected<RedactionCounts> redactStream(Reader& source,
                                       const RedactedTextSink& sink);

// The whole of a text (newlines kept), redacted in one go; for texts
// already in memory and for tests.
std::string redactText(std::string_view text,
                       RedactionCounts* counts = nullptr);

}  // namespace korvalen
