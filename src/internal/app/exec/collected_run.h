// Running a child to its end while collecting its output in memory.
#pragma once

#include <string>
#include <vector>

#include "core/context.h"
#include "exec/command_runner.h"

namespace korvalen {

enum class Capture {
  Discard,   // both streams to /dev/null
  Combined,  // both streams into stdoutText, in the order written
  Separate,  // each stream into its own text
};

struct [[nodiscard]] CollectedRun {
  std::string stdoutText;
  std::string stderrText;
  Error error;
  OutputTruncation stdoutTruncation;
  OutputTruncation stderrTruncation;
};

// Runs in the calling thread. When ctx ends the child's group is killed and
// the output read so far is kept. A ctx that is done already gives its own
// error and starts nothing. Each text keeps at most `outputLimit` bytes;
// the rest is read to the end and dropped.
CollectedRun collectRun(const Context& ctx, const std::string& name,
                        const std::vector<std::string>& args,
                        const CommandInput& input, Capture capture,
                        std::size_t outputLimit);

}  // namespace korvalen
