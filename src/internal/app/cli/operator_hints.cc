/*
 * Turns a failure's error chain into text an operator can act on. gather walks the chain depth
 * first and collects two kinds of hint into a Hints: the last standard-error lines of failing
 * clients, and the names of programs looked for on PATH and not found. operatorHints puts them in
 * one parenthesised suffix, with the lines before the missing programs. withOperatorHints appends
 * that suffix to the failure's message and keeps the failure in the chain.
 */
#include "cli/operator_hints.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "core/control_escape.h"
#include "exec/start_error.h"
#include "exec/stderr_line_error.h"
#include "mask/masking.h"

namespace korvalen::cli {
namespace {

// A failure joined from many probes could hold a line per probe and more;
// the first few tell the story.
constexpr std::size_t kMostClientLines = 3;

// The two lists are filled in the order the nodes are visited, and each is free of duplicates
// through addOnce.
struct Hints {
  std::vector<std::string> said;     // `docker said: "..."`
  std::vector<std::string> missing;  // program names
};

// Linear search, so the first occurrence keeps its place and later repeats are dropped. The lists
// are bounded, so this stays cheap.
void addOnce(std::vector<std::string>& list, std::string item) {
  if (std::find(list.begin(), list.end(), item) == list.end()) {
    list.push_back(std::move(item));
  }
}

// Depth first, causes in order: the order the probes and steps ran.
void gather(const Error& err, const std::string& message, Hints& hints) {
  // An empty Error has no node, so it adds nothing and ends this branch of the walk.
  const ErrorNode* node = err.node();
  if (node == nullptr) return;
  if (auto* stderrLine = dynamic_cast<const StderrLineError*>(node)) {
    // The line is masked first and escaped second, so the text compared with the message below is
    // the form the operator would see.
    const std::string shown =
        escapeControlCharacters(maskLines(stderrLine->line()));
    // The cap is checked before addOnce. Once three lines are held, any further line is dropped
    // even if it is new.
    if (!shown.empty() && message.find(shown) == std::string::npos &&
        hints.said.size() < kMostClientLines) {
      addOnce(hints.said,
              fmt::format("{} said: \"{}\"", stderrLine->program(), shown));
    }
  }
  // This is not an else branch: one node is checked for both kinds.
  if (auto* start = dynamic_cast<const StartError*>(node)) {
    if (start->notFound() && !start->name().empty()) {
      addOnce(hints.missing, escapeControlCharacters(start->name()));
    }
  }
  // Recursing over the causes in order keeps the hints in the order the probes ran. For example,
  // joined errors (missing kubectl, docker's line) still print the docker line first, because
  // lines and missing programs are kept in separate lists.
  for (const Error& cause : node->causes()) gather(cause, message, hints);
}

}  // namespace

std::string operatorHints(const Error& failure) {
  // An empty failure yields no suffix, so withOperatorHints returns it as it is.
  if (!failure) return "";
  Hints hints;
  gather(failure, failure.message(), hints);
  std::vector<std::string> parts = hints.said;
  if (!hints.missing.empty()) {
    parts.push_back(
        fmt::format("not found on PATH: {}", fmt::join(hints.missing, ", ")));
  }
  if (parts.empty()) return "";
  return fmt::format(" ({})", fmt::join(parts, "; "));
}

Error withOperatorHints(const Error& failure) {
  const std::string hints = operatorHints(failure);
  // Without hints the failure is returned as is, not wrapped, so its text and chain are unchanged.
  if (hints.empty()) return failure;
  // The new text starts with the original message, and the wrap keeps failure as a cause, so
  // isError(result, failure) still holds.
  return wrapWithText(failure, failure.message() + hints);
}

}  // namespace korvalen::cli
