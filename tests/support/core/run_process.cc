/*
 * Runs a program for a test through posix_spawnp and collects its standard output and error.
 * runWithStderr creates the channels (two pipes, or a pipe and a pseudo-terminal), spawnWith
 * starts the child on them, drain polls both until they close, and waitFor records how the child
 * ended. While draining, maybeInterrupt, msUntilTimedInterrupt and pollTimeout decide when the
 * requested signal goes out and when SIGKILL follows it. The interrupted and killed flags in the
 * shared ProcessResult keep each signal to a single send. runProcessWithOutputClosedAfter shares
 * one pipe between both streams and stops reading after a given number of lines.
 */
#include "support/run_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace korvalen::testing {
namespace {

struct Pipe {
  int read = -1;
  int write = -1;
};

// Both ends are close-on-exec, so only the copies spawnWith places on descriptors 1 and 2 reach
// the child; dup2 clears the flag on those copies.
Pipe makePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  return {fds[0], fds[1]};
}

// PATH comes from the calling process, followed by every requested entry in the map's name order.
// Nothing else from the caller's environment reaches the child.
std::vector<std::string> environmentEntries(
    const std::map<std::string, std::string>& environment) {
  std::vector<std::string> entries;
  if (const char* path = std::getenv("PATH")) {
    entries.push_back(std::string("PATH=") + path);
  }
  for (const auto& [name, value] : environment) {
    entries.push_back(name + "=" + value);
  }
  return entries;
}

// The pointers refer into `texts`, so those strings must stay alive and unchanged until the spawn
// call has used them. The trailing null ends the list, as exec expects.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (std::string& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

// Reads both pipes until both are closed, so that neither child stream can
// fill up and block the child.
// Sends the requested signal once the error output shows the awaited text.
void maybeInterrupt(pid_t pid, const Interrupt& interrupt,
                    ProcessResult& result) {
  // Only an interrupt triggered by text that has not yet been sent is handled here; timed ones go
  // through msUntilTimedInterrupt. The whole of err so far is searched, so a text split across two
  // reads still matches. The sleep holds up reading for `delay`.
  if (interrupt.signal == 0 || result.interrupted ||
      interrupt.whenErrContains.empty()) {
    return;
  }
  if (result.err.find(interrupt.whenErrContains) == std::string::npos) return;
  std::this_thread::sleep_for(interrupt.delay);
  ::kill(pid, interrupt.signal);
  result.interrupted = true;
}

// How long poll may wait before a timed interrupt (one without a text) is
// due; -1 when none is pending.
int msUntilTimedInterrupt(const Interrupt& interrupt,
                          const ProcessResult& result,
                          std::chrono::steady_clock::time_point due) {
  if (interrupt.signal == 0 || result.interrupted ||
      !interrupt.whenErrContains.empty()) {
    return -1;
  }
  // Example: a delay of 200 ms with 50 ms elapsed since drain began gives 150. Once `due` has
  // passed, the value is clamped to 0, so poll returns at once.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      due - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<std::int64_t>(left.count(), 0));
}

// Milliseconds to wait in poll(): until the kill deadline once the signal
// has gone out with a killAfter, else without end. Kills the program when
// the deadline has passed.
int pollTimeout(pid_t pid, const Interrupt& interrupt, ProcessResult& result,
                std::chrono::steady_clock::time_point signalled) {
  if (!result.interrupted || interrupt.killAfter.count() <= 0 ||
      result.killed) {
    return -1;
  }
  // Example: killAfter of 500 ms with 120.4 ms elapsed since the signal leaves 379.6 ms, rounded
  // up to 380 so poll does not wake just short of the deadline. Returning -1 after the kill lets
  // poll wait for the channels to close as the program dies.
  const auto left =
      signalled + interrupt.killAfter - std::chrono::steady_clock::now();
  if (left > std::chrono::milliseconds(0)) {
    return static_cast<int>(
        std::chrono::ceil<std::chrono::milliseconds>(left).count());
  }
  ::kill(pid, SIGKILL);
  result.killed = true;
  return -1;
}

void drain(int outFd, int errFd, pid_t pid, const Interrupt& interrupt,
           ProcessResult& result) {
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  std::string* targets[2] = {&result.out, &result.err};
  // `due` counts from the start of reading, just after the spawn. `signalled` keeps its default
  // value until a signal goes out, and the read loop checks for that default to record the moment
  // of a text-triggered send.
  const auto due = std::chrono::steady_clock::now() + interrupt.delay;
  std::chrono::steady_clock::time_point signalled;
  int open = 2;
  while (open > 0) {
    const int timed = msUntilTimedInterrupt(interrupt, result, due);
    const int timeout =
        timed >= 0 ? timed : pollTimeout(pid, interrupt, result, signalled);
    const int ready = ::poll(fds, 2, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("poll failed");
    }
    if (ready == 0) {
      // A timed interrupt is due; otherwise the next round kills the
      // program.
      if (msUntilTimedInterrupt(interrupt, result, due) == 0) {
        ::kill(pid, interrupt.signal);
        result.interrupted = true;
        signalled = std::chrono::steady_clock::now();
      }
      continue;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      // A result of 0 or below ends that channel. This includes the error a pseudo-terminal gives
      // instead of end of file once the program has closed it.
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        targets[i]->append(buffer, static_cast<std::size_t>(n));
        maybeInterrupt(pid, interrupt, result);
        if (result.interrupted &&
            signalled == std::chrono::steady_clock::time_point()) {
          signalled = std::chrono::steady_clock::now();
        }
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

// Starts the program with `out` and `err` as its standard output and
// error and /dev/null as its input, SIGPIPE at its default action.
pid_t spawnWith(const ProcessRequest& request, int out, int err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null",
                                   O_RDONLY, 0);
  if (!request.workingDir.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, request.workingDir.c_str());
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  // An ignored SIGPIPE would survive exec, so it is reset to its default here. A write to a pipe
  // that has no reader then ends the child, as it would when run from a shell.
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  std::vector<std::string> argvTexts = {request.program};
  argvTexts.insert(argvTexts.end(), request.args.begin(), request.args.end());
  std::vector<std::string> envTexts = environmentEntries(request.environment);
  std::vector<char*> argv = pointers(argvTexts);
  std::vector<char*> envp = pointers(envTexts);

  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, request.program.c_str(), &actions,
                                     &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + request.program);
  return pid;
}

void waitFor(pid_t pid, ProcessResult& result) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.endSignal = WTERMSIG(status);
}

ProcessResult runWithStderr(const ProcessRequest& request,
                            const Interrupt& interrupt, bool onTerminal) {
  Pipe out = makePipe();
  Pipe err;
  if (onTerminal) {
    if (::openpty(&err.read, &err.write, nullptr, nullptr, nullptr) != 0) {
      throw std::runtime_error("openpty failed");
    }
    ::fcntl(err.read, F_SETFD, FD_CLOEXEC);
    ::fcntl(err.write, F_SETFD, FD_CLOEXEC);
  } else {
    err = makePipe();
  }
  pid_t pid = -1;
  try {
    pid = spawnWith(request, out.write, err.write);
  } catch (...) {
    for (int fd : {out.read, out.write, err.read, err.write}) ::close(fd);
    throw;
  }
  ::close(out.write);
  ::close(err.write);
  ProcessResult result;
  drain(out.read, err.read, pid, interrupt, result);
  waitFor(pid, result);
  return result;
}

}  // namespace

ProcessResult runProcess(const ProcessRequest& request) {
  return runProcess(request, Interrupt{});
}

ProcessResult runProcess(const ProcessRequest& request,
                         const Interrupt& interrupt) {
  return runWithStderr(request, interrupt, false);
}

ProcessResult runProcessOnTerminal(const ProcessRequest& request) {
  return runWithStderr(request, Interrupt{}, true);
}

ProcessResult runProcessWithOutputClosedAfter(const ProcessRequest& request,
                                              int lines) {
  Pipe joined = makePipe();
  pid_t pid = -1;
  try {
    pid = spawnWith(request, joined.write, joined.write);
  } catch (...) {
    ::close(joined.read);
    ::close(joined.write);
    throw;
  }
  ::close(joined.write);
  ProcessResult result;
  char byte = 0;
  // Reading one byte at a time stops right after the last wanted line feed. With lines = 2 and
  // output "a\nb\nc\n", out becomes "a\nb\n" and "c\n" is never read. A count of 0 or less reads
  // nothing.
  while (lines > 0 && ::read(joined.read, &byte, 1) == 1) {
    result.out += byte;
    if (byte == '\n') --lines;
  }
  ::close(joined.read);
  waitFor(pid, result);
  return result;
}

}  // namespace korvalen::testing
