/*
 * Cancellation and deadlines shared along a tree of contexts. Each Context holds a State; a child
 * registers with its parent through a weak pointer, so cancelling a parent cancels every live
 * descendant. A child's deadline is fixed at creation as the earliest along its chain. err()
 * reports cancellation before the deadline, and cancelFd() gives an eventfd that becomes readable
 * on cancellation so waits can poll it. A Canceler cancels its context when called, reassigned or
 * destroyed.
 */
#include "core/context.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <vector>

namespace korvalen {

const Error& errContextCanceled() {
  static const Error err = sentinelError("context canceled");
  return err;
}

const Error& errDeadlineExceeded() {
  static const Error err = sentinelError("context deadline exceeded");
  return err;
}

struct Context::State {
  std::shared_ptr<State> parent;
  std::optional<Clock::time_point> deadline;  // earliest along the chain

  mutable std::mutex mutex;
  bool cancelled = false;
  std::vector<std::weak_ptr<State>> children;
  mutable int eventFd = -1;  // created on first cancelFd()

  ~State() {
    if (eventFd >= 0) ::close(eventFd);
  }

  // The caller holds the mutex. One write makes the eventfd readable; the descriptor is
  // non-blocking, so a full counter only fails that write.
  void signalLocked() const {
    if (eventFd < 0) return;
    const std::uint64_t one = 1;
    // The counter only needs to become non-zero; a full counter is fine.
    [[maybe_unused]] ssize_t written = ::write(eventFd, &one, sizeof one);
  }

  // A repeated cancel returns at once. Children are taken out under the lock but cancelled after
  // it is released, so no parent lock is held while a child locks its own.
  void cancel() {
    std::vector<std::weak_ptr<State>> toCancel;
    {
      std::lock_guard lock(mutex);
      if (cancelled) return;
      cancelled = true;
      signalLocked();
      toCancel.swap(children);
    }
    for (auto& weak : toCancel) {
      if (auto child = weak.lock()) child->cancel();
    }
  }

  bool isCancelled() const {
    std::lock_guard lock(mutex);
    return cancelled;
  }

  // Registers child so that cancelling this state cancels it; returns false
  // when this state is cancelled already.
  bool adopt(const std::shared_ptr<State>& child) {
    std::lock_guard lock(mutex);
    if (cancelled) return false;
    // Dropping expired children on each adoption keeps the list from growing with contexts already
    // gone.
    std::erase_if(children,
                  [](const std::weak_ptr<State>& w) { return w.expired(); });
    children.push_back(child);
    return true;
  }
};

Context Context::background() {
  // One root shared by every background context; it has no deadline, and no Canceler is ever made
  // for it.
  static const std::shared_ptr<State> root = std::make_shared<State>();
  return Context(root);
}

Error Context::err() const {
  if (state_->isCancelled()) return errContextCanceled();
  // Reaching the deadline exactly already counts as exceeded.
  if (state_->deadline && Clock::now() >= *state_->deadline) {
    return errDeadlineExceeded();
  }
  return Error();
}

std::optional<Clock::time_point> Context::deadline() const {
  return state_->deadline;
}

int Context::cancelFd() const {
  std::lock_guard lock(state_->mutex);
  if (state_->eventFd < 0) {
    // If the context was cancelled before the descriptor existed, it is signalled now, so a poll
    // on it returns at once.
    state_->eventFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state_->cancelled) state_->signalLocked();
  }
  return state_->eventFd;
}

std::optional<Duration> Context::remaining() const {
  if (!state_->deadline) return std::nullopt;
  // Past the deadline this is zero, never negative.
  return std::max(Duration::zero(), std::chrono::duration_cast<Duration>(
                                        *state_->deadline - Clock::now()));
}

// Waits until the context is done or `timeout` passes, and returns done() at that moment. A
// deadline never writes to the eventfd, so each poll's timeout is cut to the time left before the
// deadline.
bool Context::waitFor(Duration timeout) const {
  const auto until = Clock::now() + timeout;
  for (;;) {
    if (done()) return true;
    auto left = until - Clock::now();
    if (auto toDeadline = remaining()) left = std::min(left, *toDeadline);
    if (left <= Duration::zero()) return done();
    // Round up so that a sub-millisecond remainder still sleeps.
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    pollfd fd{cancelFd(), POLLIN, 0};
    // The wait is capped at 2^30 milliseconds so it fits in poll's int argument.
    int rc = ::poll(&fd, 1, static_cast<int>(std::min<long long>(ms, 1 << 30)));
    // An interrupted poll loops again; any other failure ends the wait with the current state.
    if (rc < 0 && errno != EINTR) return done();
  }
}

// The context this Canceler held before is cancelled before it takes over the other one's.
Canceler& Canceler::operator=(Canceler&& other) noexcept {
  if (this != &other) {
    (*this)();
    state_ = std::move(other.state_);
  }
  return *this;
}

// Dropping a Canceler cancels its context, so it must live as long as the work it bounds.
Canceler::~Canceler() {
  (*this)();
}

void Canceler::operator()() {
  if (state_) state_->cancel();
}

ContextAndCancel withDeadlineOrCancel(
    const Context& parent, std::optional<Clock::time_point> deadline) {
  auto child = std::make_shared<Context::State>();
  child->parent = parent.state_;
  // The child starts with the parent's deadline and takes the new one only when it is earlier: a
  // 10 s parent and a 30 s request leave 10 s.
  child->deadline = parent.state_->deadline;
  if (deadline && (!child->deadline || *deadline < *child->deadline)) {
    child->deadline = deadline;
  }
  // A parent already cancelled cannot adopt, so the child is born cancelled.
  if (!parent.state_->adopt(child)) child->cancel();
  return {Context(child), Canceler(child)};
}

ContextAndCancel withCancel(const Context& parent) {
  return withDeadlineOrCancel(parent, std::nullopt);
}

ContextAndCancel withDeadline(const Context& parent,
                              Clock::time_point deadline) {
  return withDeadlineOrCancel(parent, deadline);
}

// A timeout beyond the clock's range sets no deadline: Duration::max()
// means "no limit of its own" rather than an overflowed point in the past.
ContextAndCancel withTimeout(const Context& parent, Duration timeout) {
  const Clock::time_point now = Clock::now();
  // now + timeout would overflow, for Duration::max() for example, so no deadline of its own is
  // set.
  if (timeout >= Clock::time_point::max() - now) {
    return withDeadlineOrCancel(parent, std::nullopt);
  }
  return withDeadlineOrCancel(parent, now + timeout);
}

}  // namespace korvalen
