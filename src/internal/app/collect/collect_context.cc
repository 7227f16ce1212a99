#include "collect/collect_context.h"

#include <fmt/format.h>

#include <utility>

#include "collect/copy_out.h"
#include "env/capabilities.h"

namespace korvalen {

Expected<CollectBackend*> CollectContext::collect() const {
  if (auto* view = dynamic_cast<CollectBackend*>(&backend)) return view;
  return errorf("{} environment does not support bundle collection primitives",
                backend.name());
}

Error CollectContext::copyFrom(const std::string& service,
                               const std::string& containerPath,
                               const std::string& localPath) const {
  auto* copier = dynamic_cast<ContextCopier*>(&backend);
  if (copier == nullptr) {
    return errorf(
        "{} environment does not support bounded file copy for bundle "
        "collection",
        backend.name());
  }
  return copyRegularFileOut(*copier, ctx, kCollectCopyLimit, service,
                            containerPath, localPath);
}

Expected<std::vector<Replica>> CollectContext::serviceReplicas(
    const std::string& service) const {
  if (auto* bound = dynamic_cast<ContextCollectPrimitives*>(&backend)) {
    return bound->serviceReplicasContext(ctx, service);
  }
  Expected<CollectBackend*> view = collect();
  if (!view) return view.error();
  return (*view)->serviceReplicas(service);
}

Expected<std::string> CollectContext::metrics() const {
  if (auto* bound = dynamic_cast<ContextCollectPrimitives*>(&backend)) {
    return bound->metricsContext(ctx);
  }
  Expected<CollectBackend*> view = collect();
  if (!view) return view.error();
  return (*view)->metrics();
}

Error CollectContext::copyTo(const std::string& service,
                             const std::string& localPath,
                             const std::string& containerPath) const {
  if (auto* bound = dynamic_cast<ContextCollectPrimitives*>(&backend)) {
    return bound->copyToContext(ctx, kCollectCopyLimit, service, localPath,
                                containerPath);
  }
  return backend.copyTo(service, localPath, containerPath);
}

std::string CollectContext::takeArtifact() {
  return std::exchange(artifact, std::string());
}

std::string CollectContext::bundlePath(const std::string& relative) const {
  return bundleDir + "/" + relative;
}

}  // namespace korvalen
