// Starting a command whose output the caller reads as a stream.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "core/context.h"
#include "exec/command_runner.h"

namespace korvalen {

struct PipeRunSetup {
  // Bounds the command; Context::background() for no bound.
  Context ctx;
  // Ends ctx's scope once the command is done (waited, or failed to start).
  Canceler release;
  // Standard error joins standard output in the reader, which the caller
  // closes; otherwise standard error is kept for shapeError and the wait
  // closes the reader.
  bool combined = false;
  // Turns the run's error into the wait's result, given the kept standard
  // error. Called before `release`, so ctx still tells why it ended.
  std::function<Error(const Error& runError, const std::string& stderrText)>
      shapeError;
  // At most this much of the kept standard error is held; a note of what
  // was dropped ends the text that shapeError sees.
  std::size_t stderrLimit = kDefaultOutputLimit;
};

// Starts the command with a watcher thread that writes its input, keeps its
// standard error, and kills its process group when ctx ends even while the
// caller is not reading. The wait function stops and joins the watcher.
CommandPipe startPipeRun(const std::string& name,
                         const std::vector<std::string>& args,
                         const CommandInput& input, PipeRunSetup setup);

}  // namespace korvalen
