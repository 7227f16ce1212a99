/*
 * Starts one child and gathers its output into a CollectedRun in memory, all in the calling
 * thread. collectRun checks the context, builds pipes for the capture mode through pipesFor, then
 * startSupervised starts the child, closes the child's pipe ends and hands the input and each read
 * end, with a BoundedText sink, to a ChildSupervisor. run() drives the poll loop until the child
 * and its streams are done, and finish() gives the final error. The sinks write into the strings
 * of the local run, so that run must stay alive through run() and finish(), which it does inside
 * collectRun.
 */
#include "exec/collected_run.h"

#include "exec/bounded_text.h"
#include "exec/child_pipes.h"
#include "exec/child_supervisor.h"

namespace korvalen {
namespace {

// Combined routes standard error into the output pipe, so a single reader sees both streams in
// write order. Separate gives each stream its own pipe, and Discard pipes neither. An input pipe
// is made only when withInput is true.
Expected<ChildPipes> pipesFor(Capture capture, bool withInput) {
  switch (capture) {
    case Capture::Discard:
      return makeChildPipes(withInput, OutputRoute::Discard,
                            ErrorRoute::Discard);
    case Capture::Combined:
      return makeChildPipes(withInput, OutputRoute::Pipe,
                            ErrorRoute::IntoOutput);
    case Capture::Separate:
      return makeChildPipes(withInput, OutputRoute::Pipe, ErrorRoute::Pipe);
  }
  // Reached only for a Capture value outside the three enumerators, since each case returns.
  return makeError("unknown capture");
}

Error connectOutputs(ChildSupervisor& supervisor, ChildPipes& pipes,
                     CollectedRun& run, std::size_t outputLimit) {
  // Only a stream that has a read end gets a sink, so a stream routed elsewhere adds nothing here.
  if (pipes.output.readEnd.valid()) {
    // The text is tied to run's string, its truncation record and the limit. The lambda holds its
    // own copy, and it is mutable so that append can change that copy.
    BoundedText text(run.stdoutText, run.stdoutTruncation, outputLimit);
    if (Error err = supervisor.addOutput(
            std::move(pipes.output.readEnd),
            [text](std::string_view chunk) mutable { text.append(chunk); })) {
      return err;
    }
  }
  if (pipes.errorOutput.readEnd.valid()) {
    BoundedText text(run.stderrText, run.stderrTruncation, outputLimit);
    return supervisor.addOutput(
        std::move(pipes.errorOutput.readEnd),
        [text](std::string_view chunk) mutable { text.append(chunk); });
  }
  return Error();
}

// Starts the child and prepares its supervisor; the child's ends of the
// pipes are closed in any case.
Expected<std::unique_ptr<ChildSupervisor>> startSupervised(
    const Context& ctx, const std::string& name,
    const std::vector<std::string>& args, const CommandInput& input,
    ChildPipes& pipes, CollectedRun& run, std::size_t outputLimit) {
  // The parent's copies of the child's ends are closed right after the start. Without that, a read
  // end would never see end of file while this process still held the matching write end.
  auto child = ChildProcess::start(name, args, pipes.childStdio());
  // An end that fails to close is closed all the same (close(2)).
  consumeError(pipes.closeChildEnds());
  // Checked only after the close, so a failed start still leaves no child ends open.
  if (!child) return child.error();
  auto supervisor = ChildSupervisor::create(std::move(*child), ctx);
  if (!supervisor) return supervisor.error();
  if (input) {
    if (Error err =
            (*supervisor)->setInput(std::move(pipes.input.writeEnd), *input)) {
      return err;
    }
  }
  if (Error err = connectOutputs(**supervisor, pipes, run, outputLimit)) {
    return err;
  }
  return supervisor;
}

}  // namespace

CollectedRun collectRun(const Context& ctx, const std::string& name,
                        const std::vector<std::string>& args,
                        const CommandInput& input, Capture capture,
                        std::size_t outputLimit) {
  CollectedRun run;
  // A finished context returns its own error with empty texts, and nothing is started.
  if (Error err = ctx.err()) {
    run.error = err;
    return run;
  }
  Expected<ChildPipes> pipes = pipesFor(capture, input.has_value());
  if (!pipes) {
    run.error = pipes.error();
    return run;
  }
  // On a failure after the start, destroying the supervisor's child kills
  // and reaps it.
  auto supervisor =
      startSupervised(ctx, name, args, input, *pipes, run, outputLimit);
  if (!supervisor) {
    run.error = supervisor.error();
    return run;
  }
  (*supervisor)->run();
  run.error = (*supervisor)->finish();
  return run;
}

}  // namespace korvalen
