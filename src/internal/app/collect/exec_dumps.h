// Running a list of dumps in one service into one bundle directory.
#pragma once

#include <string>
#include <vector>

#include "collect/collect_context.h"
#include "collect/dump_files.h"
#include "collect/partial_failures.h"

namespace korvalen {

// Runs each dump in order; a failed one leaves its report and the others
// still run. Returns "<file>: <error>" per failed dump and the first
// timeout.
PartialFailures execDumpsInto(const CollectContext& cc,
                              const std::string& service,
                              const std::string& directory,
                              const std::vector<ExecDumpSpec>& dumps);

// As execDumpsInto into the bundle subdirectory `subdir`, created first.
PartialFailures runExecDumps(const CollectContext& cc,
                             const std::string& service,
                             const std::string& subdir,
                             const std::vector<ExecDumpSpec>& dumps);

}  // namespace korvalen
