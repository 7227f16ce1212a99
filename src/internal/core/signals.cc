/*
 * Turns signals into cancellation through a self-pipe. The signal handler only writes the signal
 * number into the pipe of the newest SignalScope, and that scope's watcher thread reads it, then
 * either cancels the scope's context or calls its handler. Scopes nest in two ways:
 * signalPipeWrite holds the newest installed scope's pipe, each scope remembers the pipe it
 * replaced, and a list under a mutex gives interruptionContext the newest scope's context. The
 * destructor undoes the steps in reverse. IgnoredSignal puts SIG_IGN in place of one signal's
 * disposition and restores that disposition later.
 */
#include "core/signals.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace korvalen {
namespace {

// The handler may only touch async-signal-safe state: it writes the signal
// number into the pipe of the newest scope, whose watcher thread reads it.
std::atomic<int> signalPipeWrite{-1};

// errno is saved and restored because write may change it, and the interrupted code may be about
// to read errno; the signal number fits in the one byte written.
void onSignal(int signo) {
  const int saved = errno;
  const int fd = signalPipeWrite.load();
  if (fd >= 0) {
    const char byte = static_cast<char>(signo);
    // The pipe is non-blocking, so when it is full the byte is dropped rather than blocking the
    // handler.
    [[maybe_unused]] ssize_t n = ::write(fd, &byte, 1);
  }
  errno = saved;
}

// Setting fd to -1 makes a second call for the same descriptor do nothing.
void closeIfOpen(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The contexts of the live scopes, oldest first.
struct ScopeStack {
  std::mutex mutex;
  // Entries are keyed by the scope's address, so popScope removes exactly its own entry.
  std::vector<std::pair<const void*, Context>> contexts;
};

ScopeStack& scopeStack() {
  static ScopeStack stack;
  return stack;
}

void pushScope(const void* scope, const Context& ctx) {
  ScopeStack& stack = scopeStack();
  std::lock_guard lock(stack.mutex);
  stack.contexts.emplace_back(scope, ctx);
}

void popScope(const void* scope) {
  ScopeStack& stack = scopeStack();
  std::lock_guard lock(stack.mutex);
  std::erase_if(stack.contexts,
                [scope](const auto& entry) { return entry.first == scope; });
}

}  // namespace

// Held through a unique_ptr; the thread keeps a raw pointer to it, which stays valid because the
// destructor joins the thread before the Watcher is freed.
struct SignalScope::Watcher {
  int signalPipe[2] = {-1, -1};
  int stopPipe[2] = {-1, -1};
  // The write end that was current before this scope installed its own, or -1 when there was none;
  // the destructor puts it back.
  int enclosingPipeWrite = -1;
  bool installed = false;
  // Only signals whose sigaction succeeded are recorded here, so the destructor restores exactly
  // those.
  std::vector<std::pair<int, struct sigaction>> previous;
  std::atomic<int> received{0};
  Canceler cancel;
  // Called for each signal instead of the cancellation, when set.
  std::function<void(int)> onSignal;
  std::thread thread;

  void run() {
    pollfd fds[2] = {{signalPipe[0], POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
    for (;;) {
      // A poll interrupted by a signal is retried; any other poll error ends the thread.
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[0].revents & POLLIN) {
        char byte = 0;
        // One byte is read per pass; further pending bytes keep POLLIN set, so the next poll
        // returns at once for each of them.
        if (::read(signalPipe[0], &byte, 1) == 1) {
          int expected = 0;
          // The exchange from 0 keeps only the first signal: SIGINT followed by SIGTERM leaves
          // received at SIGINT.
          received.compare_exchange_strong(expected, byte);
          if (onSignal) {
            onSignal(byte);
          } else {
            cancel();
          }
        }
      }
      // Any event on the stop pipe ends the loop, but only after a signal byte ready at the same
      // moment has been handled.
      if (fds[1].revents) return;
    }
  }
};

SignalScope::SignalScope(const Context& parent,
                         std::initializer_list<int> signals)
    : SignalScope(parent, nullptr, signals) {}

SignalScope::SignalScope(const Context& parent,
                         std::function<void(int)> handler,
                         std::initializer_list<int> signals)
    : context_(parent), watcher_(std::make_unique<Watcher>()) {
  // The scope's context is a child of parent, so a parent that is already cancelled makes the
  // scope start cancelled.
  auto [ctx, cancel] = withCancel(parent);
  context_ = ctx;
  watcher_->cancel = std::move(cancel);
  watcher_->onSignal = std::move(handler);
  // The context is pushed before the pipes are made, so interruptionContext sees this scope even
  // when pipe2 fails and the signals keep their old action.
  pushScope(this, context_);
  if (::pipe2(watcher_->signalPipe, O_CLOEXEC | O_NONBLOCK) != 0 ||
      ::pipe2(watcher_->stopPipe, O_CLOEXEC) != 0) {
    // Without pipes the signals keep their current action; nothing to undo.
    return;
  }
  watcher_->installed = true;
  // This makes this scope's pipe receive the signals and remembers the enclosing scope's write
  // end.
  watcher_->enclosingPipeWrite =
      signalPipeWrite.exchange(watcher_->signalPipe[1]);
  for (int signo : signals) {
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // With SA_RESTART, system calls interrupted by the signal are restarted where the system
    // allows it, rather than failing with EINTR.
    action.sa_flags = SA_RESTART;
    struct sigaction old {};
    if (::sigaction(signo, &action, &old) == 0) {
      watcher_->previous.emplace_back(signo, old);
    }
  }
  // The thread starts only after the pipes and handlers exist.
  watcher_->thread = std::thread([w = watcher_.get()] { w->run(); });
}

SignalScope::~SignalScope() {
  if (watcher_->installed) {
    // The enclosing scope (or nobody) takes the signals over before the
    // dispositions go back, so that none arrives at a closed pipe.
    signalPipeWrite.store(watcher_->enclosingPipeWrite);
    // Dispositions are restored in reverse order of installation.
    for (auto it = watcher_->previous.rbegin(); it != watcher_->previous.rend();
         ++it) {
      ::sigaction(it->first, &it->second, nullptr);
    }
  }
  if (watcher_->thread.joinable()) {
    // The stop byte wakes poll; the thread is joined before the pipes are closed, so it never
    // reads a closed descriptor.
    const char byte = 0;
    [[maybe_unused]] ssize_t n = ::write(watcher_->stopPipe[1], &byte, 1);
    watcher_->thread.join();
  }
  // Entries left at -1 by a failed pipe2 are skipped by closeIfOpen.
  for (int* fd : {&watcher_->signalPipe[0], &watcher_->signalPipe[1],
                  &watcher_->stopPipe[0], &watcher_->stopPipe[1]}) {
    closeIfOpen(*fd);
  }
  popScope(this);
}

int SignalScope::received() const {
  return watcher_->received.load();
}

Context interruptionContext() {
  ScopeStack& stack = scopeStack();
  std::lock_guard lock(stack.mutex);
  // The back entry is the newest scope; the copy is made under the lock.
  if (stack.contexts.empty()) return Context::background();
  return stack.contexts.back().second;
}

IgnoredSignal::IgnoredSignal(int signo) : signo_(signo) {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  // saved_ is true only when sigaction succeeded; otherwise the destructor leaves the disposition
  // alone.
  saved_ = ::sigaction(signo_, &action, &previous_) == 0;
}

IgnoredSignal::~IgnoredSignal() {
  if (saved_) ::sigaction(signo_, &previous_, nullptr);
}

}  // namespace korvalen
