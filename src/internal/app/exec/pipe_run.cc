#include "exec/pipe_run.h"

#include <fmt/format.h>

#include <mutex>
#include <thread>

#include "core/log.h"
#include "core/thread_start.h"
#include "exec/bounded_text.h"
#include "exec/child_pipes.h"
#include "exec/child_supervisor.h"
#include "exec/pipe_reader.h"

namespace korvalen {
namespace {

// Piped outputs can be large (database dumps). A 1 MiB pipe lets the child
// run ahead of the reader, which then wakes less often: about a quarter
// less CPU in the reader for a fast producer. Few commands run at a time,
// so the kernel memory this may pin stays small; the default size is kept
// where the kernel refuses.
constexpr int kPipeBufferBytes = 1 << 20;

// Everything one piped command owns, shared by its wait and kill
// functions. Destroyed when both are gone; if the wait never ran, the
// command is killed and reaped here.
class PipeRun {
 public:
  PipeRun(std::unique_ptr<ChildSupervisor> supervisor,
          std::shared_ptr<PipeChannel> output, PipeRunSetup setup)
      : supervisor_(std::move(supervisor)),
        output_(std::move(output)),
        setup_(std::move(setup)) {}
  ~PipeRun();
  PipeRun(const PipeRun&) = delete;
  PipeRun& operator=(const PipeRun&) = delete;

  const std::shared_ptr<PipeChannel>& output() const { return output_; }
  Error keepStderr(UniqueFd fd);
  Error startWatching();
  Error wait();
  void kill() { supervisor_->requestKill(); }

 private:
  bool waited();

  std::unique_ptr<ChildSupervisor> supervisor_;
  std::shared_ptr<PipeChannel> output_;
  PipeRunSetup setup_;
  std::string stderrText_;  // written by the watcher until it is joined
  OutputTruncation stderrTruncation_;
  std::thread watcher_;
  std::mutex mutex_;
  bool waited_ = false;
};

PipeRun::~PipeRun() {
  // Without a watcher the supervisor's child is killed and reaped by its
  // own destructor.
  if (!watcher_.joinable() || waited()) return;
  supervisor_->requestKill();
  supervisor_->requestStop();
  watcher_.join();
  consumeError(supervisor_->finish());  // abandoned: no one waits for it
}

bool PipeRun::waited() {
  std::lock_guard lock(mutex_);
  return waited_;
}

Error PipeRun::keepStderr(UniqueFd fd) {
  BoundedText text(stderrText_, stderrTruncation_, setup_.stderrLimit);
  return supervisor_->addOutput(
      std::move(fd),
      [text](std::string_view chunk) mutable { text.append(chunk); });
}

Error PipeRun::startWatching() {
  supervisor_->keepWatchingUntilStopped();
  supervisor_->onGiveUp([output = output_] { output->abandon(); });
  Expected<std::thread> thread =
      startThread([supervisor = supervisor_.get()] { supervisor->run(); });
  if (!thread) return thread.error();
  watcher_ = std::move(*thread);
  return Error();
}

Error PipeRun::wait() {
  {
    std::lock_guard lock(mutex_);
    if (waited_) return makeError("exec: Wait was already called");
    waited_ = true;
  }
  // Closing first means a caller that stopped reading early cannot leave
  // the command blocked on a full pipe for ever.
  // The wait below reports what went wrong with the run.
  if (!setup_.combined) consumeError(output_->close());
  supervisor_->requestStop();
  watcher_.join();
  if (stderrTruncation_) {
    stderrText_ += fmt::format(" [{} more bytes of standard error dropped]",
                               stderrTruncation_.dropped);
  }
  Error result = setup_.shapeError(supervisor_->finish(), stderrText_);
  setup_.release();
  return result;
}

void closeLogged(UniqueFd& fd, std::string_view message) {
  if (Error err = fd.close()) log::debug(fmt::format("{}{}", message, err));
}

// The tool's copies of the child's ends go at once, so that the reader ends
// when the child and its children have exited.
void closeChildEnds(ChildPipes& pipes, bool combined) {
  if (!combined) {
    // An end that fails to close is closed all the same (close(2)).
    consumeError(pipes.closeChildEnds());
    return;
  }
  closeLogged(pipes.output.writeEnd, "Failed to close pipe writer: ");
  pipes.input.readEnd.reset();
}

Expected<ChildPipes> pipesFor(bool combined, bool withInput) {
  auto pipes =
      makeChildPipes(withInput, OutputRoute::Pipe,
                     combined ? ErrorRoute::IntoOutput : ErrorRoute::Pipe);
  if (pipes) growPipeBuffer(pipes->output.readEnd.get(), kPipeBufferBytes);
  return pipes;
}

Expected<std::shared_ptr<PipeRun>> superviseRun(
    std::shared_ptr<ChildProcess> child, ChildPipes& pipes,
    const CommandInput& input, PipeRunSetup& setup) {
  auto supervisor = ChildSupervisor::create(std::move(child), setup.ctx);
  if (!supervisor) return supervisor.error();
  auto output = PipeChannel::open(std::move(pipes.output.readEnd));
  if (!output) return output.error();
  if (input) {
    if (Error err =
            (*supervisor)->setInput(std::move(pipes.input.writeEnd), *input)) {
      return err;
    }
  }
  auto run = std::make_shared<PipeRun>(std::move(*supervisor),
                                       std::move(*output), std::move(setup));
  if (pipes.errorOutput.readEnd.valid()) {
    if (Error err = run->keepStderr(std::move(pipes.errorOutput.readEnd))) {
      return err;
    }
  }
  if (Error err = run->startWatching()) return err;
  return run;
}

CommandPipe startedPipe(const std::shared_ptr<PipeRun>& run) {
  CommandPipe pipe;
  pipe.reader = std::make_unique<PipeReader>(run->output());
  pipe.wait = [run] { return run->wait(); };
  pipe.kill = [run] { run->kill(); };
  return pipe;
}

// `setup` may have moved into a run that failed to start; its release then
// happens as that run is destroyed.
CommandPipe failedPipe(Error err, PipeRunSetup& setup) {
  setup.release();
  CommandPipe pipe;
  pipe.error = std::move(err);
  return pipe;
}

}  // namespace

CommandPipe startPipeRun(const std::string& name,
                         const std::vector<std::string>& args,
                         const CommandInput& input, PipeRunSetup setup) {
  if (Error err = setup.ctx.err()) return failedPipe(err, setup);
  Expected<ChildPipes> pipes = pipesFor(setup.combined, input.has_value());
  if (!pipes) return failedPipe(pipes.error(), setup);
  auto child = ChildProcess::start(name, args, pipes->childStdio());
  if (!child) {
    closeLogged(pipes->output.readEnd, "Failed to close pipe reader: ");
    closeLogged(pipes->output.writeEnd, "Failed to close pipe writer: ");
    return failedPipe(child.error(), setup);
  }
  closeChildEnds(*pipes, setup.combined);
  auto run = superviseRun(std::move(*child), *pipes, input, setup);
  if (!run) return failedPipe(run.error(), setup);
  return startedPipe(*run);
}

}  // namespace korvalen
