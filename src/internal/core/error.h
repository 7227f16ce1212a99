// Errors as values.
//
// An Error is either success (empty) or a shared, immutable chain node that
// carries the full message of the failure and the errors it wraps. Callers
// add context by wrapping ("failed to run docker compose ps: exit status 1")
// and test for a particular failure by identity (`isError` with a sentinel)
// or by type (`findError<T>`), anywhere in the chain, never by text.
//
// Copying an Error copies one shared pointer; sentinels are process-wide
// Errors created once and compared by node identity.
#pragma once

#include <fmt/format.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace korvalen {

class Error;

// One node of an error chain. Subclass it to give an error a type that
// callers can find with findError<T>() (see TimeoutError in exec).
class ErrorNode {
 public:
  // Two constructors rather than a default argument: a defaulted
  // std::vector<Error> would need Error complete here, which clang refuses.
  explicit ErrorNode(std::string message);
  ErrorNode(std::string message, std::vector<Error> causes);
  virtual ~ErrorNode() = default;

  const std::string& message() const { return message_; }
  const std::vector<Error>& causes() const { return causes_; }

 private:
  std::string message_;
  std::vector<Error> causes_;
};

class [[nodiscard]] Error {
 public:
  // Success.
  Error() = default;

  // A failure with the given text and no cause.
  static Error make(std::string message);

  // A failure of a custom node type: Error::of<TimeoutError>(limit).
  template <typename Node, typename... Args>
  static Error of(Args&&... args) {
    return Error(std::make_shared<const Node>(std::forward<Args>(args)...));
  }

  explicit operator bool() const { return node_ != nullptr; }
  bool ok() const { return node_ == nullptr; }

  // The full text; empty for success.
  const std::string& message() const;
  const ErrorNode* node() const { return node_.get(); }

  // Same node: used for sentinels.
  friend bool operator==(const Error& a, const Error& b) {
    return a.node_ == b.node_;
  }

 private:
  explicit Error(std::shared_ptr<const ErrorNode> node)
      : node_(std::move(node)) {}

  std::shared_ptr<const ErrorNode> node_;
};

inline Error makeError(std::string message) {
  return Error::make(std::move(message));
}

// The formatted text as a new error: errorf("no service {}", name).
template <typename... Args>
Error errorf(fmt::format_string<Args...> format, Args&&... args) {
  return Error::make(fmt::format(format, std::forward<Args>(args)...));
}

// "prefix: cause", keeping cause in the chain. Wrapping success yields
// success, so `return wrapError(step(), "failed to x");` is safe.
Error wrapError(const Error& cause, std::string_view prefix);

// A failure whose whole text is given by the caller (for shapes such as
// "%w: %s" where the cause's text is not a suffix), keeping cause in the
// chain. Wrapping success yields success.
Error wrapWithText(const Error& cause, std::string text);

// Formats the text with fmt and keeps cause in the chain:
// wrapf(err, "failed to copy {}: {}", path, err.message()).
template <typename... Args>
Error wrapf(const Error& cause, fmt::format_string<Args...> format,
            Args&&... args) {
  return wrapWithText(cause, fmt::format(format, std::forward<Args>(args)...));
}

// Several independent failures as one: texts joined with "; ", every
// failure kept in the chain. Successes are skipped; all success is success.
Error joinErrors(const std::vector<Error>& errors);

// True when err is target or wraps it anywhere in its chain.
bool isError(const Error& err, const Error& target);

// The first node of type T in err's chain (depth-first), or null.
template <typename T>
const T* findError(const Error& err) {
  if (!err) return nullptr;
  if (auto* typed = dynamic_cast<const T*>(err.node())) return typed;
  for (const Error& cause : err.node()->causes()) {
    if (auto* found = findError<T>(cause)) return found;
  }
  return nullptr;
}

// A value or the error that prevented it.
template <typename T>
class [[nodiscard]] Expected {
 public:
  Expected(T value) : state_(std::move(value)) {}  // NOLINT: implicit by design
  Expected(Error error) : state_(std::move(error)) {}  // NOLINT

  bool ok() const { return std::holds_alternative<T>(state_); }
  explicit operator bool() const { return ok(); }

  // Precondition: ok().
  T& value() & { return std::get<T>(state_); }
  const T& value() const& { return std::get<T>(state_); }
  T&& value() && { return std::get<T>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  // Success when ok().
  Error error() const {
    if (ok()) return Error();
    return std::get<Error>(state_);
  }

 private:
  std::variant<T, Error> state_;
};

}  // namespace korvalen

template <>
struct fmt::formatter<korvalen::Error> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(const korvalen::Error& err, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(
        err ? std::string_view(err.message()) : std::string_view("<nil>"), ctx);
  }
};
