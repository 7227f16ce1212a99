// The operation that streams a command's output lines to the log.
#include <thread>

#include "core/log.h"
#include "core/log_buffer.h"
#include "core/signals.h"
#include "core/thread_start.h"
#include "exec/bounded_text.h"
#include "exec/child_pipes.h"
#include "exec/child_supervisor.h"
#include "exec/command_executor.h"
#include "exec/pipe_reader.h"
#include "exec/stream_copy.h"
#include "exec/timeout_error.h"

namespace korvalen {
namespace {

void logLine(std::string_view line) {
  log::info(line);
}

struct StreamReaders {
  std::unique_ptr<PipeReader> stdoutReader;
  std::unique_ptr<PipeReader> stderrReader;
};

Expected<StreamReaders> openReaders(ChildPipes& pipes) {
  auto stdoutChannel = PipeChannel::open(std::move(pipes.output.readEnd));
  if (!stdoutChannel) return stdoutChannel.error();
  auto stderrChannel = PipeChannel::open(std::move(pipes.errorOutput.readEnd));
  if (!stderrChannel) return stderrChannel.error();
  return StreamReaders{std::make_unique<PipeReader>(*stdoutChannel),
                       std::make_unique<PipeReader>(*stderrChannel)};
}

// Two reader threads drain standard output (into `kept`, then its logger)
// and standard error (its own logger), so neither pipe can fill up while
// the caller's thread writes the input and waits for the exit. The log
// itself is safe to call from both; a caller whose lines are held in a
// buffer (a collector among others) has its command's lines held there
// too. A thread that cannot be started ends
// the command, so that the other one reaches the end of its stream.
Error streamOutputs(StreamReaders& readers, ChildSupervisor& supervisor,
                    BoundedText& kept, std::size_t outputLimit) {
  LineLogger stdoutLines(logLine, outputLimit);
  LineLogger stderrLines(logLine, outputLimit);
  log::LineBuffer* buffer = log::currentLineBuffer();
  auto stdoutTask = startThread([&, buffer] {
    log::BufferedLines held(buffer);
    copyStreamToLog(
        *readers.stdoutReader, [&](std::string_view c) { kept.append(c); },
        stdoutLines, "failed reading command stdout");
  });
  if (!stdoutTask) return stdoutTask.error();
  auto stderrTask = startThread([&, buffer] {
    log::BufferedLines held(buffer);
    copyStreamToLog(*readers.stderrReader, nullptr, stderrLines,
                    "failed reading command stderr");
  });
  if (!stderrTask) supervisor.requestKill();
  supervisor.run();
  stdoutTask->join();
  if (!stderrTask) return stderrTask.error();
  stderrTask->join();
  return Error();
}

}  // namespace

CommandOutput CommandExecutor::runCommandWithStream(
    const std::string& name, const std::vector<std::string>& args,
    const CommandInput& input) const {
  return runCommandWithStreamContext(interruptionContext(), kNoLimit, name,
                                     args, input);
}

CommandOutput CommandExecutor::runCommandWithStreamContext(
    const Context& ctx, Duration limit, const std::string& name,
    const std::vector<std::string>& args, const CommandInput& input) const {
  auto [limited, release] = withTimeout(ctx, limit);
  auto pipes =
      makeChildPipes(input.has_value(), OutputRoute::Pipe, ErrorRoute::Pipe);
  if (!pipes) return CommandOutput{"", pipes.error()};
  auto child = ChildProcess::start(name, args, pipes->childStdio());
  // An end that fails to close is closed all the same (close(2)).
  consumeError(pipes->closeChildEnds());
  if (!child) return CommandOutput{"", child.error()};
  auto supervisor = ChildSupervisor::create(*child, limited);
  if (!supervisor) return CommandOutput{"", supervisor.error()};
  auto readers = openReaders(*pipes);
  if (!readers) return CommandOutput{"", readers.error()};
  if (input) {
    if (Error err =
            (*supervisor)->setInput(std::move(pipes->input.writeEnd), *input)) {
      return CommandOutput{"", err};
    }
  }

  CommandOutput result;
  BoundedText kept(result.output, result.truncation, outputLimit_);
  // On a failure the supervisor's child, never reaped here, is killed and
  // reaped as the supervisor goes.
  if (Error err = streamOutputs(*readers, **supervisor, kept, outputLimit_)) {
    return CommandOutput{"", err};
  }
  result.error =
      timeoutIfDeadlinePassed((*supervisor)->finish(), limited, limit);
  return result;
}

}  // namespace korvalen
