#include "exec/exit_notifier.h"

#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "core/errno_error.h"
#include "core/thread_start.h"

// The numbers are the same on every architecture that has them; C
// libraries older than the kernel interface may not name them.
#ifndef SYS_pidfd_open
#define SYS_pidfd_open 434
#endif
#ifndef SYS_pidfd_send_signal
#define SYS_pidfd_send_signal 424
#endif

namespace korvalen {
namespace {

// Called through syscall(2): the C library may be older than the kernel
// interface (glibc has the wrappers only from 2.36).
int openPidfd(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

bool pidfdUnavailable(int code) {
  return code == ENOSYS || code == EPERM;
}

void waitForExitThenNotify(pid_t pid, int eventFd) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) <
             0 &&
         errno == EINTR) {
  }
  // Also on another failure (the child is gone): a waiter must not hang.
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(eventFd, &one, sizeof one);
}

}  // namespace

Expected<ExitNotifier> ExitNotifier::watch(pid_t pid) {
  const int pidfd = openPidfd(pid);
  if (pidfd >= 0) return ExitNotifier(UniqueFd(pidfd), true, std::thread());
  if (!pidfdUnavailable(errno)) return errnoError("pidfd_open", errno);

  UniqueFd eventFd(::eventfd(0, EFD_CLOEXEC));
  if (!eventFd.valid()) return errnoError("eventfd", errno);
  const int notifyFd = eventFd.get();
  Expected<std::thread> watcher =
      startThread([pid, notifyFd] { waitForExitThenNotify(pid, notifyFd); });
  if (!watcher) return wrapError(watcher.error(), "watch child exit");
  return ExitNotifier(std::move(eventFd), false, std::move(*watcher));
}

ExitNotifier::ExitNotifier(UniqueFd fd, bool pidfd, std::thread watcher)
    : fd_(std::move(fd)), pidfd_(pidfd), watcher_(std::move(watcher)) {}

ExitNotifier::~ExitNotifier() {
  if (watcher_.joinable()) watcher_.join();
}

void ExitNotifier::signal(pid_t pid, int sig) const {
  if (pidfd_ &&
      ::syscall(SYS_pidfd_send_signal, fd_.get(), sig, nullptr, 0) == 0) {
    return;
  }
  ::kill(pid, sig);
}

}  // namespace korvalen
