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
  // before any collector runs; empty leaves the manifest undescribed.
  std::function<void(EnvironmentBackend&, BundleManifest&)> describe;
};

// Runs every collector of `plan` in order inside a fresh staging directory
// in options.outputDir, records each outcome in bundle_information.json and
// packs the tree into support_bundle_<collect id>.tar.gz there. A collector
// that is skipped, fails or throws is recorded and the run goes on.
//
// While it runs, SIGINT, SIGTERM and SIGHUP cancel the run (and the
// commands started under its context) instead of ending the process; the
// result is then "bundle collection interrupted: context canceled" and no
// archive is left. The staging directory is removed on every way out.
Error runCollectPlan(KorvalenOps& ops, EnvironmentBackend& backend,
                     const std::vector<Collector>& plan,
                     const CollectOptions& options, const RunHooks& hooks = {});

}  // namespace korvalen
