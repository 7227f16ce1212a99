// One entry of the collection plan: a name, an optional rule that skips it
// and the function that collects.
#pragma once

#include <functional>
#include <string>

#include "collect/collect_context.h"
#include "core/error.h"

namespace korvalen {

struct SkipDecision {
  bool skip = false;
  std::string reason;
};

using SkipFunction = std::function<SkipDecision(CollectContext&)>;
using RunFunction = std::function<Error(CollectContext&)>;

// Whether a collector may run beside others when the run has several
// workers. One that stops or starts services, or loads the deployment on
// purpose, runs alone in its place of the plan.
enum class Concurrency { Shared, Alone };

struct Collector {
  std::string name;   // in log lines and the manifest
  SkipFunction skip;  // empty: never skipped
  RunFunction run;
  Concurrency concurrency = Concurrency::Shared;
};

// Runs the benchmark image; the result is its report.
using BenchmarkRunner =
    std::function<Expected<std::string>(CollectContext&, const std::string&)>;
// Makes a backup; the result is the archive's path, empty when unknown.
using BackupRunner = std::function<Expected<std::string>(CollectContext&)>;
// The backup engine's standard backup (force on, every optional step off)
// into the configured backup directory, under the run's context. It lives
// above collection, so the command line hands it in.
using BackupEngine = std::function<Error(CollectContext&)>;

}  // namespace korvalen
