// Errors as values.
//
// An Error is either success (empty) or a shared, immutable chain node that
// carries the full message of the failure and the errors it wraps. Callers
// add context by wrapping ("failed to run docker compose ps: exit status 1")
// and test for a particular failure by identity (`isError` with a sentinel)
// or by type (`findError<T>`), anywhere in the chain, never by text.
//
// Copying an Error copies one shared pointer; sentinels are process-wide
// Errors created once (`sentinelError`) and compared by node identity.
//
// A failure cannot be dropped. In builds with assertions (no NDEBUG) and in
// sanitizer builds (KORVALEN_CHECK_ERRORS), an Error that holds a failure
// and is destroyed, or assigned over, before anyone looked at it aborts the
// process with "unchecked error: <message>". Looking means testing it
// (`operator bool`, `ok()`), reading `message()` or `node()`, comparing it,
// or handing it to `isError`/`findError`. The obligation travels with the
// value: whoever receives a failure by copy or move must look at it, and
// the Error it came from counts as looked at. A chain node takes its causes
// over, so wrapping (`wrapError`, `wrapWithText`, `wrapf`, `joinErrors`)
// discharges them. `consumeError` records that dropping is the decision.
// Builds without the check carry no flag at all.
#pragma once

#include <fmt/format.h>

#include <concepts>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#if !defined(NDEBUG) || defined(KORVALEN_CHECK_ERRORS)
#define KORVALEN_ERROR_CHECKS 1
#else
#define KORVALEN_ERROR_CHECKS 0
#endif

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

  // A process-wide failure to compare against, never itself reported:
  // `static const Error err = sentinelError("context canceled");`. It owes
  // no check; each copy handed out does.
  static Error sentinel(std::string message);

#if KORVALEN_ERROR_CHECKS
  Error(const Error& other) noexcept
      : node_(other.node_), unchecked_(node_ != nullptr) {
    other.markChecked();
  }
  Error(Error&& other) noexcept
      : node_(std::move(other.node_)), unchecked_(node_ != nullptr) {
    other.markChecked();
  }
  Error& operator=(const Error& other) noexcept {
    if (this != &other) {
      requireChecked();
      node_ = other.node_;
      unchecked_ = node_ != nullptr;
      other.markChecked();
    }
    return *this;
  }
  Error& operator=(Error&& other) noexcept {
    if (this != &other) {
      requireChecked();
      node_ = std::move(other.node_);
      other.node_.reset();
      unchecked_ = node_ != nullptr;
      other.markChecked();
    }
    return *this;
  }
  ~Error() {
    requireChecked();
  }
#endif

  explicit operator bool() const {
    markChecked();
    return node_ != nullptr;
  }
  bool ok() const {
    markChecked();
    return node_ == nullptr;
  }

  // The full text; empty for success.
  const std::string& message() const;
  const ErrorNode* node() const {
    markChecked();
    return node_.get();
  }

  // Same node: used for sentinels.
  friend bool operator==(const Error& a, const Error& b) {
    a.markChecked();
    b.markChecked();
    return a.node_ == b.node_;
  }

 private:
  friend class ErrorNode;
  template <typename T>
  friend class Expected;
  friend void consumeError(Error err);

  explicit Error(std::shared_ptr<const ErrorNode> node)
      : node_(std::move(node)) {}
  Error(std::shared_ptr<const ErrorNode> node, bool owesCheck)
      : node_(std::move(node)) {
#if KORVALEN_ERROR_CHECKS
    unchecked_ = owesCheck;
#else
    (void)owesCheck;
#endif
  }

#if KORVALEN_ERROR_CHECKS
  // Written only when set, so that threads copying one shared sentinel
  // only read the flag.
  void markChecked() const noexcept {
    if (unchecked_) unchecked_ = false;
  }
  void requireChecked() const noexcept {
    if (unchecked_ && node_) abortUnchecked();
  }
  [[noreturn]] void abortUnchecked() const noexcept;
#else
  void markChecked() const noexcept {}
#endif

  std::shared_ptr<const ErrorNode> node_;
#if KORVALEN_ERROR_CHECKS
  mutable bool unchecked_ = true;
#endif
};

// Drops err on purpose: the caller has decided that this failure changes
// nothing (say why where it is not obvious).
inline void consumeError(Error err) {
  err.markChecked();
}

inline Error makeError(std::string message) {
  return Error::make(std::move(message));
}

inline Error sentinelError(std::string message) {
  return Error::sentinel(std::move(message));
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

// wrapError with a formatted prefix: wrapf(err, "failed to copy {}", path)
// reads "failed to copy P: <cause>". Wrapping success yields success.
template <typename... Args>
Error wrapf(const Error& cause, fmt::format_string<Args...> format,
            Args&&... args) {
  if (!cause) return Error();
  return wrapError(cause, fmt::format(format, std::forward<Args>(args)...));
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

#if KORVALEN_ERROR_CHECKS
[[noreturn]] void abortOnValueOfFailure(const Error& err) noexcept;
#endif

// The failure an Expected holds when it was given a success as its error:
// a fault of the code that built it. Checked builds abort naming it; others
// carry a failure saying so, so that error() of a failed Expected is never
// a success.
Error failureForEmptyError();

// A value or the error that prevented it. Testing it (`ok()`, `operator
// bool`) or taking `error()` discharges the check its error owes; an
// Expected destroyed holding a failure nobody looked at aborts like an
// Error. `value()` on a failure aborts with the failure's text in checked
// builds.
template <typename T>
class [[nodiscard]] Expected {
 public:
  Expected(T value) : state_(std::move(value)) {}  // NOLINT: implicit by design
  Expected(Error error)                            // NOLINT: implicit by design
      : state_(error ? std::move(error) : failureForEmptyError()) {}

  bool ok() const {
    if (const Error* err = std::get_if<Error>(&state_)) {
      err->markChecked();
      return false;
    }
    return true;
  }
  explicit operator bool() const { return ok(); }

  // Precondition: ok().
  T& value() & {
    requireValue();
    return std::get<T>(state_);
  }
  const T& value() const& {
    requireValue();
    return std::get<T>(state_);
  }
  T&& value() && {
    requireValue();
    return std::get<T>(std::move(state_));
  }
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
  void requireValue() const {
#if KORVALEN_ERROR_CHECKS
    if (const Error* err = std::get_if<Error>(&state_)) {
      abortOnValueOfFailure(*err);
    }
#endif
  }

  std::variant<T, Error> state_;
};

// Drops a failed Expected on purpose, like consumeError(Error).
template <typename T>
void consumeError(const Expected<T>& expected) {
  (void)expected.ok();
}

// Drops a result that carries its failure in an `error` member
// (CommandOutput, CommandWait and the like) on purpose.
template <typename Result>
requires requires(const Result& result) {
  { result.error } -> std::convertible_to<const Error&>;
}
void consumeError(const Result& result) {
  (void)result.error.ok();
}

}  // namespace korvalen

template <>
struct fmt::formatter<korvalen::Error> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(const korvalen::Error& err, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(
        err ? std::string_view(err.message()) : std::string_view("<nil>"), ctx);
  }
};
