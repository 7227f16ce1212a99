// Running a collection plan: the staging tree, the collectors one after
// another, the manifest and the bundle archive.
#pragma once

#include <functional>
#include <vector>

#include "collect/bundle_manifest.h"
#include "collect/collect_options.h"
#include "collect/collector.h"
#include "core/error.h"
#include "env/environment_backend.h"

namespace korvalen {

class KorvalenOps;

// Steps of a run that come from elsewhere in the tool.
struct RunHooks {
  // Records what is deployed (Helm release, edition) in the new manifest
  // before any collector runs, under the run's context; empty leaves the
  // manifest undescribed.
  std::function<void(const Context&, EnvironmentBackend&, BundleManifest&)>
      describe;
};

// Runs every collector of `plan` in order inside a fresh staging directory
// in options.outputDir, records each outcome in bundle_information.json and
// packs the tree into support_bundle_<collect id>.tar.gz there (readable by
// its owner only). A collector that is skipped, fails or throws is recorded
// and the run goes on. A link, FIFO or device in the tree is left out of
// the archive with a warning.
//
// The archive is written inside the staging directory and moved to its
// name only when complete, never replacing anything: when the name is
// taken (another run in the same second, a file or link someone put
// there), it is support_bundle_<collect id>_2.tar.gz, then _3, and so on.
// The "Bundle created successfully" line names the path it got.
//
// While it runs, SIGINT, SIGTERM and SIGHUP cancel the run (and the
// commands started under its context, and packing) instead of ending the
// process; the result is then "bundle collection interrupted: context
// canceled" and no archive is left. The staging directory is removed on
// every way out.
Error runCollectPlan(KorvalenOps& ops, EnvironmentBackend& backend,
                     const std::vector<Collector>& plan,
                     const CollectOptions& options, const RunHooks& hooks = {});

}  // namespace korvalen
