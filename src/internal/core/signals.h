// Binding SIGINT and SIGTERM to a context for the life of a scope.
#pragma once

#include <initializer_list>
#include <memory>

#include "core/context.h"

namespace korvalen {

// While alive, the listed signals cancel the scope's context instead of
// ending the process. The previous dispositions are restored when the scope
// ends, however it ends. One scope at a time per process.
class SignalScope {
 public:
  SignalScope(const Context& parent, std::initializer_list<int> signals);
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

}  // namespace korvalen
