#include "exec/child_process.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>

#include "core/errno_error.h"
#include "exec/child_spawn.h"
#include "exec/exit_error.h"

namespace korvalen {
namespace {

// A child whose exit cannot be watched is ended at once, so that
// the failed start leaves nothing behind.
void killAndReap(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

void waitUntilExited(int exitFd) {
  pollfd fd{exitFd, POLLIN, 0};
  while (::poll(&fd, 1, -1) < 0 && errno == EINTR) {
  }
}

}  // namespace

Expected<std::shared_ptr<ChildProcess>> ChildProcess::start(
    const std::string& name, const std::vector<std::string>& args,
    const ChildStdio& stdio) {
  Expected<pid_t> pid = spawnChild(name, args, stdio);
  if (!pid) return pid.error();
  // The child is ours and unreaped, so its pid cannot have been reused
  // between the spawn and this call.
  Expected<ExitNotifier> exit = ExitNotifier::watch(*pid);
  if (!exit) {
    killAndReap(*pid);
    return exit.error();
  }
  return std::shared_ptr<ChildProcess>(
      new ChildProcess(*pid, std::move(*exit)));
}

ChildProcess::ChildProcess(pid_t pid, ExitNotifier exit)
    : pid_(pid), exit_(std::move(exit)) {}

ChildProcess::~ChildProcess() {
  bool reaped;
  {
    std::lock_guard lock(mutex_);
    reaped = reaped_;
  }
  if (reaped) return;
  killGroup();
  // Reaped only so that no zombie stays; a killed child's exit is news to
  // no one.
  consumeError(reap());
}

void ChildProcess::killGroup() {
  std::lock_guard lock(mutex_);
  if (reaped_) return;
  ::kill(-pid_, SIGKILL);
  exit_.signal(pid_, SIGKILL);
}

Error ChildProcess::reap() {
  // Wait without the lock so that killGroup stays usable meanwhile; the
  // reaping itself happens under the lock, so a kill never races it.
  waitUntilExited(exit_.fd());
  std::lock_guard lock(mutex_);
  if (reaped_) return makeError("exec: process already reaped");
  int status = 0;
  pid_t rc;
  do {
    rc = ::waitpid(pid_, &status, 0);
  } while (rc < 0 && errno == EINTR);
  reaped_ = true;
  if (rc < 0) return errnoError("wait", errno);
  return errorFromWaitStatus(status);
}

}  // namespace korvalen
