// One started child program, from spawn to reaping.
#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/unique_fd.h"
#include "exec/exit_notifier.h"

namespace korvalen {

// Descriptors that become the child's standard streams; kNullDevice
// connects the stream to /dev/null instead.
struct ChildStdio {
  static constexpr int kNullDevice = -1;
  int input = kNullDevice;
  int output = kNullDevice;
  int errorOutput = kNullDevice;
};

// A child started with posix_spawn: looked up on the tool's PATH, with the
// tool's environment and working directory, default signal mask, and as the
// leader of a new process group whose id is its pid.
//
// The group is what gets killed: programs such as `docker compose` or a
// shell start helpers that inherit the output pipes, and killing only the
// direct child would leave them holding the pipes open so that a read never
// ends. Only kill(2) reaches the group, so the child is reaped last: while
// it is unreaped (even as a zombie) its pid, which is the group id, cannot be
// reused and killGroup can never hit a stranger.
//
// Exit is observed through a pidfd (or its fallback, see ExitNotifier)
// without reaping, so any thread can wait for it with poll() beside other
// descriptors, race-free.
class ChildProcess {
 public:
  static Expected<std::shared_ptr<ChildProcess>> start(
      const std::string& name, const std::vector<std::string>& args,
      const ChildStdio& stdio);

  // A child nobody reaped is killed and reaped here, so that no failure
  // path of a caller leaves a zombie or a stray process.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Readable (POLLIN) once the child has exited; never reaps.
  int exitFd() const { return exit_.fd(); }

  // SIGKILL to the whole process group and to the child itself (in case it
  // moved to another group). Safe from any thread; does nothing once the
  // child has been reaped.
  void killGroup();

  // Blocks until the child exits, reaps it and reports how it ended:
  // success, or an ExitError. Call once.
  Error reap();

 private:
  ChildProcess(pid_t pid, ExitNotifier exit);

  pid_t pid_;
  ExitNotifier exit_;
  std::mutex mutex_;
  bool reaped_ = false;
};

}  // namespace korvalen
