#include "core/signals.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <thread>
#include <vector>

namespace korvalen {
namespace {

// The handler may only touch async-signal-safe state: it writes the signal
// number into a pipe that the watcher thread reads.
std::atomic<int> signalPipeWrite{-1};

void onSignal(int signo) {
  const int saved = errno;
  const int fd = signalPipeWrite.load();
  if (fd >= 0) {
    const char byte = static_cast<char>(signo);
    [[maybe_unused]] ssize_t n = ::write(fd, &byte, 1);
  }
  errno = saved;
}

void closeIfOpen(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

struct SignalScope::Watcher {
  int signalPipe[2] = {-1, -1};
  int stopPipe[2] = {-1, -1};
  std::vector<std::pair<int, struct sigaction>> previous;
  std::atomic<int> received{0};
  Canceler cancel;
  std::thread thread;

  void run() {
    pollfd fds[2] = {{signalPipe[0], POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
    for (;;) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[0].revents & POLLIN) {
        char byte = 0;
        if (::read(signalPipe[0], &byte, 1) == 1) {
          int expected = 0;
          received.compare_exchange_strong(expected, byte);
          cancel();
        }
      }
      if (fds[1].revents) return;
    }
  }
};

SignalScope::SignalScope(const Context& parent,
                         std::initializer_list<int> signals)
    : context_(parent), watcher_(std::make_unique<Watcher>()) {
  auto [ctx, cancel] = withCancel(parent);
  context_ = ctx;
  watcher_->cancel = std::move(cancel);
  if (::pipe2(watcher_->signalPipe, O_CLOEXEC | O_NONBLOCK) != 0 ||
      ::pipe2(watcher_->stopPipe, O_CLOEXEC) != 0) {
    // Without pipes the signals keep their default action; nothing to undo.
    return;
  }
  signalPipeWrite.store(watcher_->signalPipe[1]);
  for (int signo : signals) {
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    struct sigaction old {};
    if (::sigaction(signo, &action, &old) == 0) {
      watcher_->previous.emplace_back(signo, old);
    }
  }
  watcher_->thread = std::thread([w = watcher_.get()] { w->run(); });
}

SignalScope::~SignalScope() {
  for (auto& [signo, old] : watcher_->previous)
    ::sigaction(signo, &old, nullptr);
  signalPipeWrite.store(-1);
  if (watcher_->thread.joinable()) {
    const char byte = 0;
    [[maybe_unused]] ssize_t n = ::write(watcher_->stopPipe[1], &byte, 1);
    watcher_->thread.join();
  }
  for (int* fd : {&watcher_->signalPipe[0], &watcher_->signalPipe[1],
                  &watcher_->stopPipe[0], &watcher_->stopPipe[1]}) {
    closeIfOpen(*fd);
  }
}

int SignalScope::received() const {
  return watcher_->received.load();
}

}  // namespace korvalen
