/*
 * Starts bundle collection: it asks ops for a backend and, when none is usable, returns the
 * wrapped error before any directory is made; otherwise it runs the fixed collect plan with a
 * describe hook that fills the Helm release and then the edition into the manifest.
 */
#include "collect/collect_bundle.h"

#include "collect/collect_plan.h"
#include "collect/collect_runner.h"
#include "collect/deployment_description.h"

namespace korvalen {

Error collectBundle(KorvalenOps& ops, const CollectOptions& options,
                    BackupEngine backup) {
  Expected<EnvironmentBackend*> backend = ops.ensureBackend();
  if (!backend) {
    return wrapError(
        backend.error(),
        "bundle collection requires a usable Korvalen environment");
  }
  RunHooks hooks{[](const Context& ctx, EnvironmentBackend& selected,
                    BundleManifest& manifest) {
    // The edition may come from the Helm record, so that goes first.
    populateHelmRelease(ctx, selected, manifest);
    populateEdition(ctx, selected, manifest);
  }};
  // The first * opens the Expected and the second the backend pointer; backup is moved into the
  // plan's backup collector.
  return runCollectPlan(ops, **backend, collectPlan(options, std::move(backup)),
                        options, hooks);
}

}  // namespace korvalen
