/*
 * Out-of-line parts of the error chain: node construction, sentinel creation, message access, the
 * aborts of checked builds, and the helpers that wrap, join and search chains. Wrapping and
 * joining make a new ErrorNode holding the causes, and isError walks those cause lists
 * recursively.
 */
#include "core/error.h"

#include <cstdio>
#include <cstdlib>

namespace korvalen {

ErrorNode::ErrorNode(std::string message) : message_(std::move(message)) {}

ErrorNode::ErrorNode(std::string message, std::vector<Error> causes)
    : message_(std::move(message)), causes_(std::move(causes)) {
  // The chain now answers for its causes: whoever looks at this node's
  // Error looks at them.
  for (const Error& cause : causes_) cause.markChecked();
}

Error Error::make(std::string message) {
  return Error(std::make_shared<const ErrorNode>(std::move(message)));
}

Error Error::sentinel(std::string message) {
  return Error(std::make_shared<const ErrorNode>(std::move(message)),
               /*owesCheck=*/false);
}

const std::string& Error::message() const {
  // A static empty string lets success return a reference that stays valid.
  static const std::string empty;
  markChecked();
  return node_ ? node_->message() : empty;
}

#if KORVALEN_ERROR_CHECKS
namespace {

[[noreturn]] void abortWith(const char* what, const Error& err) noexcept {
  std::fprintf(stderr, "%s: %s\n", what, err.node()->message().c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace

void Error::abortUnchecked() const noexcept {
  abortWith("unchecked error", *this);
}

void abortOnValueOfFailure(const Error& err) noexcept {
  abortWith("value of a failed Expected", err);
}
#endif

Error failureForEmptyError() {
  Error fault =
      makeError("internal error: a step reported a failure without an error");
#if KORVALEN_ERROR_CHECKS
  // Checked builds abort here, so the return is reached only in builds without checks.
  abortWith("Expected given a success as its failure", fault);
#endif
  return fault;
}

Error wrapError(const Error& cause, std::string_view prefix) {
  if (!cause) return Error();
  std::string text;
  // The two extra bytes are the ": " separator.
  text.reserve(prefix.size() + 2 + cause.message().size());
  text.append(prefix).append(": ").append(cause.message());
  return wrapWithText(cause, std::move(text));
}

Error wrapWithText(const Error& cause, std::string text) {
  if (!cause) return Error();
  return Error::of<ErrorNode>(std::move(text), std::vector<Error>{cause});
}

Error joinErrors(const std::vector<Error>& errors) {
  std::vector<Error> failures;
  std::string text;
  for (const Error& err : errors) {
    if (!err) continue;
    if (!failures.empty()) text += "; ";
    text += err.message();
    failures.push_back(err);
  }
  if (failures.empty()) return Error();
  // A single failure is returned unwrapped, keeping its text and node identity for isError.
  if (failures.size() == 1) return failures.front();
  return Error::of<ErrorNode>(std::move(text), std::move(failures));
}

bool isError(const Error& err, const Error& target) {
  // Both are looked at, whichever decides.
  const bool failed = static_cast<bool>(err);
  const bool targeted = static_cast<bool>(target);
  if (!failed || !targeted) return false;
  if (err == target) return true;
  // Recurses depth-first through every cause, so a sentinel is found at any depth, including
  // inside a joined error.
  for (const Error& cause : err.node()->causes()) {
    if (isError(cause, target)) return true;
  }
  return false;
}

}  // namespace korvalen
