// Running the collectors of a plan on several threads.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "collect/collect_context.h"
#include "collect/collector.h"

namespace korvalen {

// Runs one collector and records its outcome in cc.manifest; false when
// the run was interrupted meanwhile.
using CollectorStep = std::function<bool(const Collector&, CollectContext&)>;

// Runs `plan` with up to `workers` collectors at a time, each through
// `step`. The results land in cc.manifest in the plan's order whatever
// order the collectors end in, and what a collector sets in the manifest
// besides its result (the product version) is kept. Each collector's log
// lines, those of its commands included, are held and written as one
// block when it ends, marked with its name. A collector marked
// Concurrency::Alone waits for those before it, runs by itself on the
// calling thread with its lines written as they come, and those after it
// wait for its end. A failing collector stops no other; once the run's
// context is cancelled no further collector starts, the running ones end
// with their commands, and the result is false. A thread that cannot be
// started leaves its share to the others.
bool runCollectorsOnWorkers(const std::vector<Collector>& plan,
                            CollectContext& cc, std::size_t workers,
                            const CollectorStep& step);

}  // namespace korvalen
