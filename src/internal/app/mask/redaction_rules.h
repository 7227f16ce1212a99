// The line rules of the text redactor (mask/text_redaction.h) and the RE2
// set that picks which of them a line needs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "mask/text_redaction.h"

namespace korvalen {

// What the pre-filter may name: one entry per exact rule, URL credentials
// and connection strings sharing one (the scheme decides between them).
enum class RedactionCandidate : int {
  Url,
  PrivateKey,
  Authorization,
  JsonWebToken,
  SecretParameter,
  AwsAccessKey,
};

// The indices (RedactionCandidate values) of the rules that may apply
// somewhere in `text`, which may hold many lines; empty when none can.
// Each pattern of the set matches wherever its exact rule could, and
// more, so an empty answer is safe. When RE2 cannot answer (its memory
// budget ran out) every rule is named.
void redactionCandidates(std::string_view text, std::vector<int>& out);

bool hasCandidate(const std::vector<int>& candidates,
                  RedactionCandidate candidate);

// Applies the named rules other than the private-key one to one line (no
// newline in it), counting each masked value. `line` is replaced only when
// something was masked.
void redactLineWithRules(std::string& line, const std::vector<int>& candidates,
                         RedactionCounts& counts);

}  // namespace korvalen
