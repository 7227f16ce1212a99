// A descriptor that tells when a child has exited, without reaping it.
#pragma once

#include <sys/types.h>

#include <thread>

#include "core/error.h"
#include "core/unique_fd.h"

namespace korvalen {

// A pidfd where the kernel has them (Linux 5.3). Where it answers ENOSYS
// (older kernels), or EPERM (container runtimes whose system-call filter
// predates pidfds), a small thread waits for the child's exit with
// waitid(WNOWAIT), which leaves the child unreaped, and then makes an
// eventfd readable. Either way the descriptor stays readable once the
// child has exited, and the child stays for its owner to reap.
class ExitNotifier {
 public:
  // Watches the unreaped child pid.
  static Expected<ExitNotifier> watch(pid_t pid);

  ExitNotifier() = default;
  ExitNotifier(ExitNotifier&&) noexcept = default;
  ExitNotifier& operator=(ExitNotifier&&) = delete;
  // Waits for the watching thread, if any; the child must have exited by
  // then (its owner kills and reaps it first).
  ~ExitNotifier();

  // Readable (POLLIN) once the child has exited.
  int fd() const { return fd_.get(); }

  // False when the fallback thread watches.
  bool usesPidfd() const { return pidfd_; }

  // Sends sig to the child. Only while the child is unreaped: its pid
  // cannot have been reused before.
  void signal(pid_t pid, int sig) const;

 private:
  ExitNotifier(UniqueFd fd, bool pidfd, std::thread watcher);

  UniqueFd fd_;
  bool pidfd_ = false;
  std::thread watcher_;
};

}  // namespace korvalen
