#include "mask/text_redaction.h"

#include <algorithm>
#include <array>
#include <memory>

#include "mask/redaction_rules.h"
#include "mask/secret_values.h"

namespace korvalen {
namespace {

// Lines handed to the pre-filter at once: large enough that a call costs
// little beside the scan, small enough that a hit sends few clean lines
// through the per-line pass.
constexpr std::size_t kFilterBlockBytes = 64 * 1024;
constexpr std::size_t kOutputFlushBytes = 256 * 1024;
constexpr std::size_t kReadBufferBytes = 256 * 1024;
// How far back from the limit a long line is cut at a separator.
constexpr std::size_t kCutSearchBytes = 4096;

constexpr std::string_view kKeyBlockEnd = "-----END ";
constexpr std::string_view kKeyBlockDashes = "-----";

constexpr std::array<std::string_view, kRedactionRuleCount> kRuleNames = {
    "url_credentials",   "connection_string",    "private_key",
    "authorization",     "json_web_token",       "secret_parameter",
    "aws_access_key_id", "aws_secret_access_key"};

// Where a line longer than the limit is cut: after the last white space or
// punctuation shortly before the limit, so that a value is rarely split
// between two pieces; at the limit when there is none.
std::size_t cutPoint(std::string_view text) {
  const std::size_t limit = std::min(text.size(), kMaxRedactedLineBytes);
  const std::size_t from = limit - std::min(limit, kCutSearchBytes);
  const std::size_t separator =
      text.substr(from, limit - from).find_last_of(" \t,;&");
  if (separator == std::string_view::npos) return limit;
  return from + separator + 1;
}

// The index after the "-----END ...-----" of a private key in `line`, npos
// when the line holds none.
std::size_t afterKeyBlockEnd(std::string_view line) {
  const std::size_t end = line.find(kKeyBlockEnd);
  if (end == std::string_view::npos) return end;
  const std::size_t closing =
      line.find(kKeyBlockDashes, end + kKeyBlockEnd.size());
  if (closing == std::string_view::npos) return closing;
  return closing + kKeyBlockDashes.size();
}

}  // namespace

std::string_view redactionRuleName(RedactionRule rule) {
  return kRuleNames[static_cast<std::size_t>(rule)];
}

std::uint64_t RedactionCounts::total() const {
  std::uint64_t sum = 0;
  for (std::uint64_t count : byRule) sum += count;
  return sum;
}

TextRedactor::TextRedactor(RedactedTextSink sink) : sink_(std::move(sink)) {}

TextRedactor::~TextRedactor() = default;

Error TextRedactor::write(std::string_view bytes) {
  while (!bytes.empty()) {
    if (pending_.empty()) {
      const std::size_t lastNewline = bytes.rfind('\n');
      if (lastNewline != std::string_view::npos) {
        if (Error err =
                processCompleteLines(bytes.substr(0, lastNewline + 1))) {
          return err;
        }
        bytes.remove_prefix(lastNewline + 1);
        continue;
      }
    }
    // The start of a line: gather it up to its newline or the limit.
    const std::size_t room = kMaxRedactedLineBytes - pending_.size();
    const std::size_t newline = bytes.substr(0, room).find('\n');
    if (newline != std::string_view::npos) {
      pending_.append(bytes.substr(0, newline));
      bytes.remove_prefix(newline + 1);
      const std::string line = std::move(pending_);
      pending_.clear();
      if (Error err = processLine({line, true})) return err;
      continue;
    }
    const std::size_t take = std::min(room, bytes.size());
    pending_.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
    if (pending_.size() >= kMaxRedactedLineBytes) {
      if (Error err = cutLongPending()) return err;
    }
  }
  return Error();
}

Error TextRedactor::cutLongPending() {
  const std::size_t cut = cutPoint(pending_);
  if (Error err =
          processLine({std::string_view(pending_).substr(0, cut), false})) {
    return err;
  }
  pending_.erase(0, cut);
  return Error();
}

Error TextRedactor::processCompleteLines(std::string_view block) {
  std::size_t start = 0;
  while (start < block.size()) {
    if (inKeyBlock_) {
      const std::size_t newline = block.find('\n', start);
      if (Error err =
              processLine({block.substr(start, newline - start), true})) {
        return err;
      }
      start = newline + 1;
      continue;
    }
    std::size_t end = block.size();
    if (end - start > kFilterBlockBytes) {
      std::size_t newline = block.rfind('\n', start + kFilterBlockBytes - 1);
      if (newline == std::string_view::npos || newline < start) {
        newline = block.find('\n', start + kFilterBlockBytes);
      }
      end = newline + 1;
    }
    const std::string_view lines = block.substr(start, end - start);
    redactionCandidates(lines, candidates_);
    if (candidates_.empty()) {
      if (Error err = emit(lines)) return err;
      start = end;
      continue;
    }
    // Something in the block may be a secret: line by line, each with the
    // rules the pre-filter names for it alone.
    while (start < end) {
      const std::size_t newline = block.find('\n', start);
      if (Error err =
              processLine({block.substr(start, newline - start), true})) {
        return err;
      }
      start = newline + 1;
    }
  }
  return Error();
}

Error TextRedactor::processLine(Line line) {
  if (line.text.size() > kMaxRedactedLineBytes) {
    std::string_view rest = line.text;
    while (rest.size() > kMaxRedactedLineBytes) {
      const std::size_t cut = cutPoint(rest);
      if (Error err = processLine({rest.substr(0, cut), false})) return err;
      rest.remove_prefix(cut);
    }
    return processLine({rest, line.newline});
  }
  if (inKeyBlock_) return processKeyBlockLine(line);
  redactionCandidates(line.text, candidates_);
  if (candidates_.empty()) return emitRedactedLine(line.text, line.newline);
  std::string text(line.text);
  if (hasCandidate(candidates_, RedactionCandidate::PrivateKey)) {
    PrivateKeyMasking keys = maskPrivateKeyBlocksCounted(text);
    if (keys.leftOpen) {
      // Its END line is still to come: held, and counted once it is seen.
      inKeyBlock_ = true;
      keyBlock_ = std::move(text);
      if (line.newline) keyBlock_ += '\n';
      return Error();
    }
    counts_[RedactionRule::PrivateKey] += keys.blocks;
    if (keys.masked) text = std::move(*keys.masked);
  }
  redactLineWithRules(text, candidates_, counts_);
  return emitRedactedLine(text, line.newline);
}

Error TextRedactor::processKeyBlockLine(Line line) {
  if (droppingKeyBlock_) {
    const std::size_t after = afterKeyBlockEnd(line.text);
    if (after == std::string_view::npos) return Error();
    inKeyBlock_ = droppingKeyBlock_ = false;
    return processLine({line.text.substr(after), line.newline});
  }
  keyBlock_.append(line.text);
  if (line.newline) keyBlock_ += '\n';
  PrivateKeyMasking keys;
  keys.leftOpen = true;
  if (line.text.find(kKeyBlockEnd) != std::string_view::npos) {
    keys = maskPrivateKeyBlocksCounted(keyBlock_);
  }
  if (keys.leftOpen && keyBlock_.size() <= kMaxKeyBlockBytes) return Error();
  if (keys.leftOpen) {
    // Too long to hold: what came before the block goes out now, and the
    // rest is hidden up to the END line, wherever that is.
    keys = maskPrivateKeyBlocksCounted(keyBlock_);
    droppingKeyBlock_ = true;
  } else {
    inKeyBlock_ = false;
  }
  counts_[RedactionRule::PrivateKey] += keys.blocks;
  const std::string text = keys.masked ? std::move(*keys.masked) : keyBlock_;
  keyBlock_.clear();
  keyBlock_.shrink_to_fit();
  return emitAroundKeyBlock(text);
}

Error TextRedactor::emitAroundKeyBlock(std::string_view text) {
  // The block's lines are gone; what is left is the text around it, which
  // the other rules still see.
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    const bool ends = newline != std::string_view::npos;
    std::string piece(text.substr(0, ends ? newline : text.size()));
    redactionCandidates(piece, candidates_);
    redactLineWithRules(piece, candidates_, counts_);
    if (Error err = emitRedactedLine(piece, ends)) return err;
    text.remove_prefix(ends ? newline + 1 : text.size());
  }
  return Error();
}

Error TextRedactor::emitRedactedLine(std::string_view text, bool newline) {
  output_.append(text);
  if (newline) output_ += '\n';
  if (output_.size() >= kOutputFlushBytes) return flushOutput();
  return Error();
}

Error TextRedactor::emit(std::string_view text) {
  if (output_.size() + text.size() < kOutputFlushBytes) {
    output_.append(text);
    return Error();
  }
  if (Error err = flushOutput()) return err;
  return sink_(text);
}

Error TextRedactor::flushOutput() {
  if (output_.empty()) return Error();
  Error err = sink_(output_);
  output_.clear();
  return err;
}

Error TextRedactor::finish() {
  if (!pending_.empty()) {
    const std::string line = std::move(pending_);
    pending_.clear();
    if (Error err = processLine({line, false})) return err;
  }
  if (inKeyBlock_ && !droppingKeyBlock_) {
    // No END line came: hidden to the end, as a mask hides it to the end
    // of a text; a final newline holds nothing and stays.
    const bool newline = keyBlock_.ends_with('\n');
    PrivateKeyMasking keys = maskPrivateKeyBlocksCounted(keyBlock_);
    counts_[RedactionRule::PrivateKey] += keys.blocks;
    std::string text = keys.masked ? std::move(*keys.masked) : keyBlock_;
    if (newline && !text.ends_with('\n')) text += '\n';
    keyBlock_.clear();
    if (Error err = emitAroundKeyBlock(text)) return err;
  }
  inKeyBlock_ = droppingKeyBlock_ = false;
  return flushOutput();
}

Expected<RedactionCounts> redactStream(Reader& source,
                                       const RedactedTextSink& sink) {
  TextRedactor redactor(sink);
  auto buffer = std::make_unique<char[]>(kReadBufferBytes);
  for (;;) {
    Expected<std::size_t> got = source.read(buffer.get(), kReadBufferBytes);
    if (!got) return got.error();
    if (*got == 0) break;
    if (Error err = redactor.write(std::string_view(buffer.get(), *got))) {
      return err;
    }
  }
  if (Error err = redactor.finish()) return err;
  return redactor.counts();
}

std::string redactText(std::string_view text, RedactionCounts* counts) {
  std::string redacted;
  redacted.reserve(text.size());
  TextRedactor redactor([&redacted](std::string_view piece) {
    redacted.append(piece);
    return Error();
  });
  // Appending to a string cannot fail.
  consumeError(redactor.write(text));
  consumeError(redactor.finish());
  if (counts != nullptr) *counts = redactor.counts();
  return redacted;
}

}  // namespace korvalen
