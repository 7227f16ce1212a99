#include "collect/collector_workers.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <map>
#include <string>
#include <thread>

#include "core/log.h"
#include "core/log_buffer.h"
#include "core/thread_start.h"

namespace korvalen {
namespace {

// What one collector of a stretch left behind, for the merge in plan
// order. Each is written by the one worker that ran the collector and read
// after every worker has been joined.
struct Outcome {
  std::vector<CollectorResult> results;
  std::string korvalenVersion;
  // The services the collector listed, for the bundle's report.
  std::map<std::string, std::vector<Replica>> listedReplicas;
  bool interrupted = false;
};

// The manifest without results: a collector sees the run's description
// and records into its own copy, so that no two threads write one vector.
BundleManifest privateManifest(const BundleManifest& shared) {
  BundleManifest copy = shared;
  copy.collectors.clear();
  return copy;
}

std::string panicReason() {
  try {
    throw;
  } catch (const std::exception& caught) {
    return fmt::format("panic: {}", caught.what());
  } catch (...) {
    return "panic: unknown exception";
  }
}

Outcome runHeld(const Collector& collector, const CollectContext& shared,
                const CollectorStep& step) {
  BundleManifest manifest = privateManifest(shared.manifest);
  CollectContext cc{shared.ctx,  shared.ops,       shared.backend,
                    shared.opts, shared.bundleDir, manifest,
                    ""};
  Outcome outcome;
  {
    log::LineBuffer lines(collector.name);
    log::BufferedLines held(&lines);
    // An exception the collector's guard did not see (one thrown while
    // logging its end, say) must not end the process from a worker
    // thread: the collector failed, the others go on.
    try {
      outcome.interrupted = !step(collector, cc);
    } catch (...) {
      const std::string reason = panicReason();
      log::warn(fmt::format("Collector {} failed: {}", collector.name, reason));
      manifest.collectors.clear();
      manifest.recordFailed(collector.name, reason);
    }
  }
  outcome.results = std::move(manifest.collectors);
  if (manifest.korvalenVersion != shared.manifest.korvalenVersion) {
    outcome.korvalenVersion = std::move(manifest.korvalenVersion);
  }
  outcome.listedReplicas = std::move(cc.listedReplicas);
  return outcome;
}

// Runs plan[first, last) on up to `workers` threads, the calling one
// among them; false when interrupted.
bool runStretch(const std::vector<Collector>& plan, std::size_t first,
                std::size_t last, CollectContext& cc, std::size_t workers,
                const CollectorStep& step) {
  const std::size_t count = last - first;
  if (count == 0) return true;
  std::vector<Outcome> outcomes(count);
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next++; i < count; i = next++) {
      if (cc.ctx.done()) {
        outcomes[i].interrupted = true;
        continue;
      }
      outcomes[i] = runHeld(plan[first + i], cc, step);
    }
  };
  std::vector<std::thread> threads;
  const std::size_t helpers = std::min(workers, count) - 1;
  for (std::size_t n = 0; n < helpers; ++n) {
    Expected<std::thread> thread = startThread(work);
    if (!thread) {
      log::warn(fmt::format("Running fewer collectors at a time: {}",
                            thread.error().message()));
      break;
    }
    threads.push_back(std::move(*thread));
  }
  work();
  for (std::thread& thread : threads) thread.join();

  bool complete = true;
  for (Outcome& outcome : outcomes) {
    for (CollectorResult& result : outcome.results) {
      cc.manifest.collectors.push_back(std::move(result));
    }
    if (!outcome.korvalenVersion.empty()) {
      cc.manifest.korvalenVersion = std::move(outcome.korvalenVersion);
    }
    // Plan order: a later listing of a service replaces an earlier one,
    // as it does when the collectors run one after another.
    for (auto& [service, replicas] : outcome.listedReplicas) {
      cc.listedReplicas[service] = std::move(replicas);
    }
    if (outcome.interrupted) complete = false;
  }
  return complete && !cc.ctx.done();
}

}  // namespace

bool runCollectorsOnWorkers(const std::vector<Collector>& plan,
                            CollectContext& cc, std::size_t workers,
                            const CollectorStep& step) {
  workers = std::max<std::size_t>(workers, 1);
  std::size_t first = 0;
  for (std::size_t i = 0; i < plan.size(); ++i) {
    if (plan[i].concurrency != Concurrency::Alone) continue;
    if (!runStretch(plan, first, i, cc, workers, step)) return false;
    if (cc.ctx.done()) return false;
    if (!step(plan[i], cc)) return false;
    first = i + 1;
  }
  return runStretch(plan, first, plan.size(), cc, workers, step);
}

}  // namespace korvalen
