#include "collect/exec_dumps.h"

#include <fmt/format.h>

#include "collect/dump_exec.h"
#include "collect/dump_truncation.h"
#include "core/log.h"
#include "core/make_directories.h"
#include "core/quoted_text.h"
#include "exec/command_text.h"

namespace korvalen {
namespace {

void runOneDump(const CollectContext& cc, const std::string& service,
                const std::string& directory, const ExecDumpSpec& dump,
                PartialFailures& partial) {
  std::string path = directory + "/" + dump.filename;
  SeparateOutput result = execDumpSeparate(cc, service, dump.command);
  markTruncatedDump(result, dump.filename, partial);
  std::string quoted = quoteText(joinArgs(dump.command));
  if (result.error) {
    log::warn(fmt::format("Failed to run {} in {}: {}", quoted, service,
                          result.error.message()));
    partial.add(fmt::format("{}: {}", dump.filename, result.error.message()),
                result.error);
    Error writeErr = writeDumpFailure(path, dump.command, result.error,
                                      std::move(result.stdoutText),
                                      result.stderrText, dump.mask);
    if (writeErr) partial.add(writeErr.message());
    return;
  }
  if (!result.stderrText.empty()) {
    log::debug(fmt::format("stderr from {} in {}: {}", quoted, service,
                           result.stderrText));
  }
  if (Error writeErr = writeDumpFile(path, result.stdoutText, dump.mask)) {
    partial.add(writeErr.message());
  }
}

}  // namespace

PartialFailures execDumpsInto(const CollectContext& cc,
                              const std::string& service,
                              const std::string& directory,
                              const std::vector<ExecDumpSpec>& dumps) {
  PartialFailures partial;
  for (const ExecDumpSpec& dump : dumps) {
    runOneDump(cc, service, directory, dump, partial);
  }
  return partial;
}

PartialFailures runExecDumps(const CollectContext& cc,
                             const std::string& service,
                             const std::string& subdir,
                             const std::vector<ExecDumpSpec>& dumps) {
  if (Error err = makeDirectories(cc.bundlePath(subdir), 0755)) {
    PartialFailures partial;
    partial.add(fmt::format("failed to create {} directory: {}", subdir,
                            err.message()));
    return partial;
  }
  return execDumpsInto(cc, service, cc.bundlePath(subdir), dumps);
}

}  // namespace korvalen
