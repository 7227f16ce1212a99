// Running one of the tool's own Python programs inside a container for a
// dump: the program is copied in, run with the dump limit and removed
// again.
#pragma once

#include <string>

#include "collect/collect_context.h"
#include "core/error.h"
#include "env/environment_backend.h"
#include "exec/command_runner.h"

namespace korvalen {

struct [[nodiscard]] EmbeddedScriptRun {
  // "python -u <container path>", also when the script never ran, so that
  // a failure report can name it.
  Command command;
  std::string stdoutText;
  std::string stderrText;
  Error error;
  OutputTruncation stdoutTruncation;
  OutputTruncation stderrTruncation;
};

// Copies scripts/<scriptName> to `containerPath` in the service's
// container, runs it there and removes both the container copies (from
// every replica of the service) and the local temporary file, whatever the
// outcome. The copy and the removal run under the run's context.
EmbeddedScriptRun runEmbeddedScriptDump(const CollectContext& cc,
                                        const std::string& service,
                                        const std::string& scriptName,
                                        const std::string& containerPath);

}  // namespace korvalen
