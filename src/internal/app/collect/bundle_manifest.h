// The bundle manifest: bundle_information.json at the root of every
// troubleshooting bundle. It tells a reader which tool version made the
// bundle, against which environment, and what each collector achieved.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "env/helm_release.h"
#include "findings/finding.h"

namespace korvalen {

// The file name of the manifest inside the bundle directory.
inline constexpr std::string_view kBundleManifestFileName =
    "bundle_information.json";

// A date-shaped format number, not a small counter.
inline constexpr std::int64_t kBundleManifestVersion = 2026070200;

enum class CollectorStatus { Success, Skipped, Failed };

// "success", "skipped" or "failed".
std::string_view collectorStatusText(CollectorStatus status);

// What one collector of the plan achieved. `reason` says why it was skipped
// or failed; `artifact` is the path of a file it produced outside the bundle
// (the backup archive). Empty texts are left out of the JSON. `durationMs`
// (the collector's wall time) and `bytes` (what it added to the bundle tree)
// are set by the runner and always written, after the other keys.
struct CollectorResult {
  std::string name;
  CollectorStatus status = CollectorStatus::Success;
  std::string reason;
  std::string artifact;
  std::int64_t durationMs = 0;
  std::int64_t bytes = 0;
};

struct BundleManifest {
  std::int64_t manifestVersion = kBundleManifestVersion;
  std::string collectID;
  std::string createdAt;    // UTC, RFC 3339, whole seconds, "Z"
  std::string toolVersion;  // buildRevision()
  // Set by the server-info collector; stays empty when the product version
  // is unknown, and is written even then.
  std::string korvalenVersion;
  std::string environment;  // "docker" or "kubernetes"
  std::string edition;      // left out when empty
  std::optional<HelmRelease> helm;
  std::int64_t logLines = 0;
  std::vector<CollectorResult> collectors;  // in run order
  // What the rules found in the finished tree; written after every other
  // key, without the evidence text (the file and line point at it).
  std::vector<Finding> findings;

  // Each appends one result at the end of `collectors`.
  void recordSuccess(std::string name);
  void recordSuccessArtifact(std::string name, std::string artifact);
  void recordSkipped(std::string name, std::string reason);
  void recordFailed(std::string name, std::string reason);

  // The manifest's JSON text (four-space indent, no final newline).
  // Fails with "failed to marshal bundle manifest: ...".
  Expected<std::string> toJson() const;

  // Writes bundle_information.json (0644) into bundleDir, replacing an
  // existing one. Fails with "failed to marshal bundle manifest: ..." or
  // "failed to write bundle manifest <path>: ...".
  Error write(const std::string& bundleDir) const;
};

// The collect id of `time`: its UTC date and time as YYYYMMDD_HHMMSS. It
// names the archive, so two runs in the same second share it.
std::string collectIDAt(std::chrono::system_clock::time_point time);

// The collect id of the current time.
std::string generateCollectID();

// A manifest with no results yet, created now by this build.
BundleManifest newBundleManifest(std::string collectID, std::string environment,
                                 std::int64_t logLines);

}  // namespace korvalen
