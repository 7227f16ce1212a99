// Binding the signals that ask the tool to stop to a context for the life
// of a scope, and ignoring the ones that must not end it.
#pragma once

#include <csignal>
#include <functional>
#include <initializer_list>
#include <memory>

#include "core/context.h"

namespace korvalen {

// While alive, the listed signals cancel the scope's context instead of
// ending the process. The previous dispositions are restored when the scope
// ends, however it ends.
//
// Scopes nest: the newest live scope receives the signals (its context is
// usually a child of the enclosing scope's, see interruptionContext), and
// when it ends the enclosing scope receives them again. Scopes end in the
// reverse order of their creation, as local objects do.
class SignalScope {
 public:
  // SIGINT (Ctrl-C), SIGTERM (kill's default) and SIGHUP (the terminal or
  // SSH session went away): each asks the tool to stop, and each gets the
  // same orderly end.
  static constexpr std::initializer_list<int> kStopSignals = {SIGINT, SIGTERM,
                                                              SIGHUP};

  SignalScope(const Context& parent,
              std::initializer_list<int> signals = kStopSignals);

  // As above, except that each signal calls `onSignal` (on the scope's own
  // thread) instead of cancelling context(): for work that must not be cut
  // short by the first signal, and decides itself when to give up.
  SignalScope(const Context& parent, std::function<void(int)> onSignal,
              std::initializer_list<int> signals = kStopSignals);
  ~SignalScope();
  SignalScope(const SignalScope&) = delete;
  SignalScope& operator=(const SignalScope&) = delete;

  const Context& context() const { return context_; }

  // The signal that cancelled the context, or 0.
  int received() const;

 private:
  struct Watcher;
  Context context_;
  std::unique_ptr<Watcher> watcher_;
};

// The context of the newest live SignalScope, or Context::background() when
// there is none. Work that is given no context of its own (the executor's
// operations without one, for example) runs under it, so that a stop signal
// ends it too; clean-up that must outlive an interruption asks for
// Context::background() explicitly.
Context interruptionContext();

// Ignores one signal while alive and restores its previous disposition at
// the end. With SIGPIPE ignored, a write to a closed pipe (standard error
// piped into `head`) fails with EPIPE instead of ending the process; child
// processes still start with the default disposition (see spawnChild).
class IgnoredSignal {
 public:
  explicit IgnoredSignal(int signo);
  ~IgnoredSignal();
  IgnoredSignal(const IgnoredSignal&) = delete;
  IgnoredSignal& operator=(const IgnoredSignal&) = delete;

 private:
  int signo_;
  bool saved_ = false;
  struct sigaction previous_ {};
};

}  // namespace korvalen
