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

std::string CollectContext::takeArtifact() {
  return std::exchange(artifact, std::string());
}

std::string CollectContext::bundlePath(const std::string& relative) const {
  return bundleDir + "/" + relative;
}

}  // namespace korvalen
