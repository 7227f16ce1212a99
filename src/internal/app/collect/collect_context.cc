/*
 * Forwards CollectContext's container operations to the selected backend under the run's context,
 * with copies bounded by kCollectCopyLimit. serviceReplicas also keeps each successful listing in
 * the mutable listedReplicas, which lets const callers record what the bundle report reads later.
 */
#include "collect/collect_context.h"

#include <fmt/format.h>

#include <utility>

#include "collect/copy_out.h"

namespace korvalen {

Error CollectContext::copyFrom(const std::string& service,
                               const std::string& containerPath,
                               const std::string& localPath) const {
  return copyRegularFileOut(backend, ctx, kCollectCopyLimit, service,
                            containerPath, localPath);
}

Expected<std::vector<Replica>> CollectContext::serviceReplicas(
    const std::string& service) const {
  Expected<std::vector<Replica>> replicas =
      backend.serviceReplicas(ctx, service);
  // A failed listing leaves any earlier entry for the service untouched; a later success replaces
  // it.
  if (replicas) listedReplicas[service] = *replicas;
  return replicas;
}

Expected<std::string> CollectContext::metrics() const {
  return backend.metrics(ctx);
}

Error CollectContext::copyTo(const std::string& service,
                             const std::string& localPath,
                             const std::string& containerPath) const {
  return backend.copyTo(ctx, kCollectCopyLimit, service, localPath,
                        containerPath);
}

std::string CollectContext::takeArtifact() {
  // Returns the stored path and leaves it empty, so a second call returns "".
  return std::exchange(artifact, std::string());
}

std::string CollectContext::bundlePath(const std::string& relative) const {
  // Plain concatenation with no normalising: "logs/cache" gives bundleDir + "/logs/cache".
  return bundleDir + "/" + relative;
}

}  // namespace korvalen
