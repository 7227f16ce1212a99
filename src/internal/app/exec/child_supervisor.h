// Watching one child: its input, its captured outputs, its exit and its
// time limit, in one poll loop.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/unique_fd.h"
#include "exec/child_process.h"
#include "exec/input_writer.h"

namespace korvalen {

// Runs in the caller's thread for the collecting operations and in a small
// watcher thread for the pipe operations, whose caller is busy reading (or
// not reading at all) while the limit must still be enforced.
//
// When ctx ends (limit passed or cancelled) or requestKill() is called, the
// child's whole process group is killed at once with SIGKILL. Normally that
// closes every pipe. A grandchild that escaped the group (setsid) may still
// hold one open; so once the direct child has exited after a kill, the
// outputs get kGrace more and are then given up: closed, and the give-up
// hook tells a reader elsewhere to stop waiting. Without a kill nothing is
// given up: an unlimited command is waited for as long as its output lasts.
class ChildSupervisor {
 public:
  using Sink = std::function<void(std::string_view)>;
  static constexpr Duration kGrace = std::chrono::milliseconds(200);

  static Expected<std::unique_ptr<ChildSupervisor>> create(
      std::shared_ptr<ChildProcess> child, Context ctx);
  ChildSupervisor(const ChildSupervisor&) = delete;
  ChildSupervisor& operator=(const ChildSupervisor&) = delete;

  // Setup, before run().
  Error setInput(UniqueFd fd, std::string text);
  Error addOutput(UniqueFd fd, Sink sink);
  void onGiveUp(std::function<void()> hook) { giveUpHook_ = std::move(hook); }
  // Keep enforcing the limit after the child settled, until requestStop():
  // the caller may still be reading a pipe that a grandchild holds.
  void keepWatchingUntilStopped() { untilStopped_ = true; }

  // Returns once the child has exited, its input is written (or refused),
  // its outputs have ended (or were given up) and, if asked, a stop came.
  void run();

  // From any thread, while run() is going.
  void requestStop();
  void requestKill();

  // After run(): reaps the child and tells how the run ended. The child's
  // own failure (exit status, signal) comes first; a child that exited
  // cleanly but whose run a finished context cut short gets the context's
  // error; then a failure reading its output.
  Error finish();

 private:
  struct Output {
    UniqueFd fd;
    Sink sink;
  };

  ChildSupervisor(std::shared_ptr<ChildProcess> child, Context ctx,
                  UniqueFd wakeFd);

  void enforceLimits();
  bool finished() const;
  void pollOnce();
  int pollTimeoutMs() const;
  void readOutput(Output& output);
  void killNow();
  void giveUp();
  void fail(Error err);
  void wake();

  std::shared_ptr<ChildProcess> child_;
  Context ctx_;
  UniqueFd wakeFd_;
  std::optional<InputWriter> input_;
  std::vector<Output> outputs_;
  std::function<void()> giveUpHook_;
  bool untilStopped_ = false;

  std::atomic<bool> stopRequested_{false};
  std::atomic<bool> killRequested_{false};
  bool exited_ = false;
  bool killed_ = false;
  bool gaveUp_ = false;
  bool failed_ = false;
  std::optional<Clock::time_point> graceEnd_;
  Error readError_;
  std::unique_ptr<char[]> buffer_;
};

}  // namespace korvalen
