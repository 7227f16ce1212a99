// Masks of line-oriented text: the fallback line mask, `env` listings and
// Redis's alternating key and value lines.
#include <re2/re2.h>

#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "core/text_trim.h"
#include "mask/entry_keys.h"
#include "mask/masking.h"
#include "mask/secret_values.h"

namespace korvalen {
namespace {

std::vector<std::string_view> splitMaskedText(std::string_view text) {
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

// Calls `each` with every line of the text (a final newline gives a last,
// empty line) and whether it is that last one, without a list of them all:
// a dump may be as large as a command's whole output.
template <typename Each>
void forEachMaskedLine(std::string_view text, Each each) {
  std::size_t start = 0;
  for (std::size_t newline = text.find('\n'); newline != std::string::npos;
       newline = text.find('\n', start)) {
    each(text.substr(start, newline - start), false);
    start = newline + 1;
  }
  each(text.substr(start), true);
}

// Joins masked lines into one text as they come, masking each one's URL
// credentials (a URL never spans lines). With a writer, the text is handed
// on whenever it reaches kMaskedPieceBytes, and at the end.
class MaskedLineJoiner {
 public:
  static constexpr std::size_t kMaskedPieceBytes = 1024 * 1024;

  explicit MaskedLineJoiner(std::size_t expectedSize) {
    text_.reserve(expectedSize);
  }
  explicit MaskedLineJoiner(const MaskedTextWriter& write) : write_(&write) {
    text_.reserve(kMaskedPieceBytes + kMaskedPieceBytes / 2);
  }

  void add(std::string_view line) {
    if (any_) text_ += '\n';
    any_ = true;
    if (std::optional<std::string> masked = maskedUrlCredentials(line)) {
      text_ += *masked;
    } else {
      text_ += line;
    }
    if (write_ != nullptr && text_.size() >= kMaskedPieceBytes) {
      (*write_)(text_);
      text_.clear();
    }
  }

  std::string take() { return std::move(text_); }

  void finish() {
    if (write_ != nullptr && !text_.empty()) (*write_)(text_);
    text_.clear();
  }

 private:
  const MaskedTextWriter* write_ = nullptr;
  std::string text_;
  bool any_ = false;
};

bool isBlankLine(std::string_view line) {
  return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

std::size_t indentationOf(std::string_view line) {
  const std::size_t first = line.find_first_not_of(" \t");
  return first == std::string_view::npos ? line.size() : first;
}

bool isNameStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool isNameChar(char c) {
  return isNameStart(c) || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

// "NAME=" at the very start of a line, as `env` prints a variable.
bool startsVariable(std::string_view line) {
  if (line.empty() || !isNameStart(line.front())) return false;
  std::size_t i = 1;
  while (i < line.size() && isNameChar(line[i])) ++i;
  return i < line.size() && line[i] == '=';
}

// Latin-1 mode makes "." match any byte, so a line with invalid UTF-8 is
// still recognised; the patterns themselves are ASCII.
RE2::Options latin1Options() {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  return options;
}

// "KEY=VALUE" or "export KEY = VALUE" at the start of a line.
const RE2& assignmentLinePattern() {
  static const RE2 pattern(
      R"(^(\s*(?:export\s+)?)([A-Za-z_][A-Za-z0-9_.\-]*)(\s*=\s*)(.*)$)",
      latin1Options());
  return pattern;
}

// "KEY: VALUE" at the start of a line, the key unquoted and of at most
// three words ("Cookie hash: ..."; a longer start is a sentence such as
// "Could not authenticate user admin: ..."), possibly a YAML list item
// ("- key: value"), the colon followed by white space or nothing.
const RE2& colonLinePattern() {
  static const RE2 pattern(
      R"(^(\s*(?:-\s+)?)([A-Za-z_][A-Za-z0-9_.\-]*(?: [A-Za-z0-9_.\-]+){0,2})(\s*:)(\s.*)?$)",
      latin1Options());
  return pattern;
}

// A value that continues on the lines below: nothing yet, a YAML block
// indicator, or an object or list left open.
bool valueOpensBlock(std::string_view value) {
  const std::string trimmed = trimSpace(value);
  if (trimmed.empty()) return true;
  if ((trimmed.front() == '|' || trimmed.front() == '>') &&
      trimmed.size() <= 2) {
    return true;
  }
  return trimmed.back() == '{' || trimmed.back() == '[';
}

// The index of the quote closing the one at `open`, skipping
// backslash escapes; npos when the line ends first.
std::size_t closingQuote(std::string_view line, std::size_t open) {
  for (std::size_t i = open + 1; i < line.size(); ++i) {
    if (line[i] == '\\') {
      ++i;
    } else if (line[i] == line[open]) {
      return i;
    }
  }
  return std::string_view::npos;
}

// The index of the bracket closing the "{" or "[" at `open` on this line,
// quoted text skipped; npos when it stays open.
std::size_t closingBracket(std::string_view line, std::size_t open) {
  int depth = 0;
  for (std::size_t i = open; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"' || c == '\'') {
      i = closingQuote(line, i);
      if (i == std::string_view::npos) return i;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if ((c == '}' || c == ']') && --depth == 0) {
      return i;
    }
  }
  return std::string_view::npos;
}

struct MaskedLine {
  std::string text;
  bool opensBlock = false;
};

struct MaskedMemberValue {
  std::size_t end;  // index after the value
  std::string replacement;
  bool opensBlock = false;
};

MaskedMemberValue maskMemberValue(std::string_view line, std::size_t start) {
  const std::string masked(kMaskedValue);
  if (start >= line.size()) return {line.size(), masked, true};
  const char first = line[start];
  if (first == '"' || first == '\'') {
    const std::size_t close = closingQuote(line, start);
    if (close == std::string_view::npos) {
      return {line.size(), first + masked};
    }
    return {close + 1, first + masked + first};
  }
  if (first == '{' || first == '[') {
    const std::size_t close = closingBracket(line, start);
    if (close == std::string_view::npos) {
      return {line.size(), "\"" + masked + "\"", true};
    }
    return {close + 1, "\"" + masked + "\""};
  }
  std::size_t end = line.find_first_of(",}]", start);
  if (end == std::string_view::npos) end = line.size();
  while (end > start && (line[end - 1] == ' ' || line[end - 1] == '\t' ||
                         line[end - 1] == '\r')) {
    --end;
  }
  return {end, masked};
}

// Whether a quoted member value starting at `start` names a secret, as the
// name of a name/value entry does ("name": "DB_PASSWORD").
bool quotedValueIsSensitive(std::string_view line, std::size_t start) {
  if (start >= line.size() || (line[start] != '"' && line[start] != '\'')) {
    return false;
  }
  const std::size_t close = closingQuote(line, start);
  if (close == std::string_view::npos) return false;
  return isSensitiveKey(line.substr(start + 1, close - start - 1));
}

// "KEY": VALUE and 'KEY': VALUE members anywhere in the line. Quoted text
// that is not a key is stepped over whole, so a value never reads as a key.
// An apostrophe inside a word ("don't") opens nothing, and a quote that is
// never closed is an ordinary character, as is every later one of its kind.
// `namedSecret` carries a name/value entry across members and lines: set by
// a "name" member that names a secret, used up by the next "value" member.
MaskedLine maskQuotedMembers(std::string_view line, bool& namedSecret) {
  MaskedLine result;
  std::size_t copied = 0;
  std::size_t i = 0;
  bool unclosedDouble = false;
  bool unclosedSingle = false;
  while (i < line.size()) {
    const char c = line[i];
    bool& unclosed = c == '"' ? unclosedDouble : unclosedSingle;
    const bool apostrophe =
        c == '\'' && i > 0 &&
        std::isalnum(static_cast<unsigned char>(line[i - 1]));
    if ((c != '"' && c != '\'') || unclosed || apostrophe) {
      ++i;
      continue;
    }
    const std::size_t close = closingQuote(line, i);
    if (close == std::string_view::npos) {
      unclosed = true;
      ++i;
      continue;
    }
    std::size_t next = line.find_first_not_of(" \t", close + 1);
    if (next == std::string_view::npos || line[next] != ':') {
      i = close + 1;
      continue;
    }
    next = std::min(line.find_first_not_of(" \t", next + 1), line.size());
    const std::string_view key = line.substr(i + 1, close - i - 1);
    bool secret = isSensitiveKey(key);
    if (isEntryValueKey(key) && namedSecret) {
      secret = true;
      namedSecret = false;
    } else if (isEntryNameKey(key)) {
      namedSecret = quotedValueIsSensitive(line, next);
    }
    if (!secret) {
      i = next;
      continue;
    }
    MaskedMemberValue value = maskMemberValue(line, next);
    result.text.append(line.substr(copied, next - copied));
    result.text.append(value.replacement);
    result.opensBlock = result.opensBlock || value.opensBlock;
    copied = i = value.end;
  }
  result.text.append(line.substr(copied));
  return result;
}

// One line of the line mask. `namedSecret` is the state of a name/value
// entry (see maskQuotedMembers), also in YAML form ("- name: API_TOKEN"
// above "  value: ...").
MaskedLine maskOneLine(std::string_view line, bool& namedSecret) {
  std::string prefix, key, separator, value;
  if (RE2::FullMatch(line, assignmentLinePattern(), &prefix, &key, &separator,
                     &value)) {
    if (isSensitiveKey(key)) {
      return {prefix + key + separator + std::string(kMaskedValue),
              valueOpensBlock(value)};
    }
  } else if (RE2::FullMatch(line, colonLinePattern(), &prefix, &key, &separator,
                            &value)) {
    bool secret = isSensitiveKey(key);
    if (isEntryValueKey(key) && namedSecret) {
      secret = true;
      namedSecret = false;
    } else if (isEntryNameKey(key)) {
      namedSecret = isSensitiveKey(value);
    }
    if (secret) {
      return {prefix + key + separator + " " + std::string(kMaskedValue),
              valueOpensBlock(value)};
    }
  }
  return maskQuotedMembers(line, namedSecret);
}

}  // namespace

// The line mask's walk over the text, each masked line handed to `joined`.
void maskLinesInto(std::string_view source, MaskedLineJoiner& joined) {
  std::optional<std::size_t> blockIndent;  // set while hiding a value's block
  bool namedSecret = false;
  forEachMaskedLine(source, [&](std::string_view line, bool) {
    if (blockIndent) {
      if (!isBlankLine(line) && indentationOf(line) > *blockIndent) return;
      blockIndent.reset();
    }
    const MaskedLine masked = maskOneLine(line, namedSecret);
    if (masked.opensBlock) blockIndent = indentationOf(line);
    joined.add(masked.text);
  });
}

std::string maskLines(std::string_view text) {
  const std::optional<std::string> unkeyed = maskedPrivateKeyBlocks(text);
  const std::string_view source = unkeyed ? std::string_view(*unkeyed) : text;
  MaskedLineJoiner joined(source.size());
  maskLinesInto(source, joined);
  return joined.take();
}

void maskLinesInPieces(std::string_view text, const MaskedTextWriter& write) {
  const std::optional<std::string> unkeyed = maskedPrivateKeyBlocks(text);
  const std::string_view source = unkeyed ? std::string_view(*unkeyed) : text;
  MaskedLineJoiner joined(write);
  maskLinesInto(source, joined);
  joined.finish();
}

std::string maskEnvOutput(std::string_view text) {
  std::optional<std::string> unkeyed = maskedPrivateKeyBlocks(text);
  // A key block left open is masked to the end of the text, final newline
  // included; the newline holds nothing secret and is kept.
  if (unkeyed && text.ends_with('\n') && !unkeyed->ends_with('\n')) {
    unkeyed->push_back('\n');
  }
  const std::string_view source = unkeyed ? std::string_view(*unkeyed) : text;
  MaskedLineJoiner joined(source.size());
  bool inSensitiveValue = false;
  bool namedSecret = false;
  forEachMaskedLine(source, [&](std::string_view line, bool last) {
    const bool finalNewline = last && line.empty();
    if (inSensitiveValue) {
      // `env` prints a multi-line value as it is: every line up to the
      // next variable belongs to it.
      if (!finalNewline && !startsVariable(line)) return;
      inSensitiveValue = false;
    }
    const std::size_t equals = line.find('=');
    if (equals != std::string_view::npos &&
        isSensitiveKey(line.substr(0, equals))) {
      joined.add(std::string(line.substr(0, equals + 1)) +
                 std::string(kMaskedValue));
      inSensitiveValue = true;
      return;
    }
    joined.add(maskOneLine(line, namedSecret).text);
  });
  return joined.take();
}

std::string maskConfigPairs(std::string_view text) {
  // A private key is hidden whole first: its BEGIN line could otherwise be
  // taken for the value of a sensitive key line above it and replaced,
  // leaving the key's body without the line that marks it as one.
  const std::optional<std::string> unkeyed = maskedPrivateKeyBlocks(text);
  if (unkeyed) text = *unkeyed;
  std::vector<std::string_view> lines = splitMaskedText(text);
  // What follows a final newline is no line: it is neither a key nor the
  // value of a trailing key.
  const std::size_t count =
      lines.back().empty() ? lines.size() - 1 : lines.size();
  for (std::size_t key = 0; key + 1 < count; key += 2) {
    // Trimming cannot change the verdict (markers hold no white space); it
    // is done so that the key reads as the key.
    if (isSensitiveKey(trimSpace(lines[key]))) lines[key + 1] = kMaskedValue;
  }
  std::string joined;
  joined.reserve(text.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += lines[i];
  }
  if (count % 2 != 0) return maskLines(joined);
  maskSecretValuesInPlace(joined);
  return joined;
}

}  // namespace korvalen
