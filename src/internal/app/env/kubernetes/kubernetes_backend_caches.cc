// The backend's caches: pods by service, saved replica counts and the
// workloads stop() and start() scaled. Collectors running side by side
// share one backend, so every access holds the lock; no command runs
// under it.
#include <mutex>

#include "env/kubernetes/kubernetes_backend.h"

namespace korvalen {

std::optional<std::string> KubernetesBackend::cachedPod(
    const std::string& service) const {
  std::lock_guard lock(cacheMutex_);
  auto cached = podCache_.find(service);
  if (cached == podCache_.end() || cached->second.empty()) return std::nullopt;
  return cached->second;
}

void KubernetesBackend::cachePod(const std::string& service,
                                 const std::string& pod) {
  std::lock_guard lock(cacheMutex_);
  podCache_[service] = pod;
}

void KubernetesBackend::forgetPods() {
  std::lock_guard lock(cacheMutex_);
  podCache_.clear();
}

void KubernetesBackend::rememberStopped(const std::string& service,
                                        const WorkloadRef& workload) {
  std::lock_guard lock(cacheMutex_);
  stoppedWorkloads_[service] = workload;
}

std::optional<WorkloadRef> KubernetesBackend::stoppedWorkload(
    const std::string& service) const {
  std::lock_guard lock(cacheMutex_);
  auto known = stoppedWorkloads_.find(service);
  if (known == stoppedWorkloads_.end()) return std::nullopt;
  return known->second;
}

void KubernetesBackend::saveReplicaCount(const std::string& key, int count) {
  std::lock_guard lock(cacheMutex_);
  replicaCache_[key] = count;
}

bool KubernetesBackend::hasSavedCount(const std::string& key) const {
  std::lock_guard lock(cacheMutex_);
  return replicaCache_.contains(key);
}

}  // namespace korvalen
