// The mask of Erlang terms, as `rabbitmqctl` prints them.
//
// A settings tuple is {Atom, Value}. A value can be any term: a nested
// tuple ({dn_lookup_bind,{"cn=admin","secret"}}), a list, a map, and
// strings or binaries that hold braces ({default_pass,<<"pa}ss">>}). So the
// end of a tuple is found by walking its value, stepping over quoted text,
// rather than by a pattern that stops at the first brace.
#include <optional>
#include <string>

#include "mask/masking.h"

namespace korvalen {
namespace {

bool isErlangSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isBareAtomChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '_' || c == '.';
}

std::size_t skipErlangSpace(std::string_view text, std::size_t i) {
  while (i < text.size() && isErlangSpace(text[i])) ++i;
  return i;
}

// The index of the quote closing the string ("...") or quoted atom ('...')
// opened at `open`, skipping backslash escapes; npos when the text ends
// first.
std::size_t closingErlangQuote(std::string_view text, std::size_t open) {
  for (std::size_t i = open + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == text[open]) {
      return i;
    }
  }
  return std::string_view::npos;
}

// The first element of a tuple opened at `open`, when it is an atom followed
// by a comma.
struct TupleKey {
  std::string_view atom;
  bool quoted = false;
  std::size_t valueStart = 0;  // just after the comma
};

std::optional<TupleKey> tupleKeyAt(std::string_view text, std::size_t open) {
  TupleKey key;
  std::size_t i = skipErlangSpace(text, open + 1);
  if (i >= text.size()) return std::nullopt;
  if (text[i] == '\'') {
    const std::size_t close = text.find_first_of("'\n", i + 1);
    if (close == std::string_view::npos || text[close] != '\'' ||
        close == i + 1) {
      return std::nullopt;
    }
    key.atom = text.substr(i + 1, close - i - 1);
    key.quoted = true;
    i = close + 1;
  } else {
    const std::size_t start = i;
    while (i < text.size() && isBareAtomChar(text[i])) ++i;
    if (i == start) return std::nullopt;
    key.atom = text.substr(start, i - start);
  }
  i = skipErlangSpace(text, i);
  if (i >= text.size() || text[i] != ',') return std::nullopt;
  key.valueStart = i + 1;
  return key;
}

// The index of the "}" that closes a tuple whose value starts at `from`;
// npos when the text ends first or a "]" closes more than the value opened
// (the term is broken, so where the value ends is unknown).
std::size_t tupleClose(std::string_view text, std::size_t from) {
  int depth = 0;
  for (std::size_t i = from; i < text.size(); ++i) {
    switch (text[i]) {
      case '"':
      case '\'':
        i = closingErlangQuote(text, i);
        if (i == std::string_view::npos) return i;
        break;
      case '$':  // a character literal such as $} or $\"
        i += (i + 1 < text.size() && text[i + 1] == '\\') ? 2 : 1;
        break;
      case '{':
      case '[': ++depth; break;
      case '}':
        if (depth == 0) return i;
        --depth;
        break;
      case ']':
        if (depth == 0) return std::string_view::npos;
        --depth;
        break;
      default: break;
    }
  }
  return std::string_view::npos;
}

// A bare atom loses its apostrophes; one that needs them keeps them.
std::string atomText(const TupleKey& key) {
  for (char c : key.atom) {
    if (!isBareAtomChar(c)) return "'" + std::string(key.atom) + "'";
  }
  return std::string(key.atom);
}

// Nothing (no copy) when no tuple is sensitive: the text may be as large
// as a command's whole output.
std::optional<std::string> maskErlangTuples(std::string_view text) {
  std::string masked;
  std::size_t copied = 0;
  for (std::size_t open = text.find('{'); open != std::string_view::npos;
       open = text.find('{', open + 1)) {
    std::optional<TupleKey> key = tupleKeyAt(text, open);
    if (!key || !isSensitiveKey(key->atom)) continue;
    masked.append(text.substr(copied, open - copied));
    masked.append("{").append(atomText(*key)).append(",");
    masked.append(kMaskedValue);
    const std::size_t close = tupleClose(text, key->valueStart);
    if (close == std::string_view::npos) return masked;
    masked.append("}");
    copied = open = close;
    ++copied;
  }
  if (masked.empty()) return std::nullopt;
  masked.append(text.substr(copied));
  return masked;
}

}  // namespace

std::string maskErlangConfig(std::string_view text) {
  const std::optional<std::string> masked = maskErlangTuples(text);
  return maskLines(masked ? std::string_view(*masked) : text);
}

}  // namespace korvalen
