// What every collector of a bundle run is handed: the run's context, the
// facade, the selected backend, the options, where to write and the
// manifest to describe.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "collect/bundle_manifest.h"
#include "collect/collect_options.h"
#include "core/context.h"
#include "core/duration.h"
#include "core/error.h"
#include "env/environment_backend.h"
#include "env/replica.h"

namespace korvalen {

class KorvalenOps;

// The bound on one file or directory copied out of a container.
inline constexpr Duration kCollectCopyLimit = std::chrono::seconds(300);

struct CollectContext {
  // Cancelled by SIGINT, SIGTERM or SIGHUP; every command of a collector
  // runs under it.
  const Context& ctx;
  KorvalenOps& ops;
  EnvironmentBackend& backend;
  CollectOptions opts;
  // The tree packed into the archive; collectors write only below it.
  std::string bundleDir;
  BundleManifest& manifest;
  // A file the running collector produced outside the bundle tree.
  std::string artifact;
  // Each service's replicas as serviceReplicas last listed them, for the
  // bundle's report: it shows what the run saw without asking again.
  mutable std::map<std::string, std::vector<Replica>> listedReplicas{};

  // Copies a regular file out of a container to `localPath` (new, its last
  // component one plain file name) under the run's context, bounded by
  // kCollectCopyLimit; see copyRegularFileOut.
  Error copyFrom(const std::string& service, const std::string& containerPath,
                 const std::string& localPath) const;

  // The three below run their commands under the run's context.

  // The service's replicas; a listing that succeeds is kept in
  // listedReplicas.
  Expected<std::vector<Replica>> serviceReplicas(
      const std::string& service) const;
  // The backend's resource-usage table.
  Expected<std::string> metrics() const;
  // Copies a local file into the service's container, bounded by
  // kCollectCopyLimit.
  Error copyTo(const std::string& service, const std::string& localPath,
               const std::string& containerPath) const;

  void setArtifact(std::string path) { artifact = std::move(path); }
  // The artifact, cleared.
  std::string takeArtifact();

  // bundleDir joined with a relative path.
  std::string bundlePath(const std::string& relative) const;
};

}  // namespace korvalen
