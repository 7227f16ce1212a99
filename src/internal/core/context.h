// Cancellation contexts with deadlines.
//
// A Context is a cheap, shared handle. It is done once it is cancelled (its
// own Canceler ran, or its parent's did) or once its deadline (the earliest
// of its own and its ancestors') has passed. Deadlines need no timer thread:
// waiters combine cancelFd() with the deadline in their own poll().
#pragma once

#include <memory>
#include <optional>

#include "core/duration.h"
#include "core/error.h"

namespace korvalen {

// "context canceled": the context was cancelled.
const Error& errContextCanceled();
// "context deadline exceeded": the context's deadline passed.
const Error& errDeadlineExceeded();

class Context;
struct ContextAndCancel;

class Context {
 public:
  struct State;

  // The root: never cancelled, no deadline.
  static Context background();

  bool done() const { return !err().ok(); }

  // Success while live; errContextCanceled() or errDeadlineExceeded() once
  // done. Cancellation that happened before the deadline wins.
  Error err() const;

  std::optional<Clock::time_point> deadline() const;

  // A descriptor that becomes readable when the context is cancelled. It
  // does not fire when only the deadline passes: poll it with a timeout of
  // remaining(). Owned by the context; never close it.
  int cancelFd() const;

  // Time left until the deadline, clamped at zero; nullopt without one.
  std::optional<Duration> remaining() const;

  // Blocks until the context is done or `timeout` has passed; returns done().
  bool waitFor(Duration timeout) const;

  explicit Context(std::shared_ptr<State> state) : state_(std::move(state)) {}

 private:
  friend ContextAndCancel withDeadlineOrCancel(
      const Context&, std::optional<Clock::time_point>);

  std::shared_ptr<State> state_;
};

// Cancels its context when called or destroyed, which also releases the
// context's place in its parent. Move-only; calling it twice is harmless.
class [[nodiscard]] Canceler {
 public:
  Canceler() = default;
  explicit Canceler(std::shared_ptr<Context::State> state)
      : state_(std::move(state)) {}
  Canceler(Canceler&&) noexcept = default;
  Canceler& operator=(Canceler&& other) noexcept;
  Canceler(const Canceler&) = delete;
  Canceler& operator=(const Canceler&) = delete;
  ~Canceler();

  void operator()();

 private:
  std::shared_ptr<Context::State> state_;
};

struct ContextAndCancel {
  Context context;
  Canceler cancel;
};

// A child of parent with the given deadline, or none (a plain cancel scope).
ContextAndCancel withDeadlineOrCancel(
    const Context& parent, std::optional<Clock::time_point> deadline);

ContextAndCancel withCancel(const Context& parent);
ContextAndCancel withDeadline(const Context& parent,
                              Clock::time_point deadline);
// No deadline when `timeout` reaches past the clock's range (Duration::max()).
ContextAndCancel withTimeout(const Context& parent, Duration timeout);

}  // namespace korvalen
