/*
 * Builds and writes the bundle manifest. A BundleManifest gathers one CollectorResult per
 * collector through its record methods. toJson turns it, together with the findings, into indented
 * JSON whose keys keep insertion order. write encodes first and writes the file only if encoding
 * succeeded. newBundleManifest fills the run-wide fields: creation time, build revision,
 * environment and log line count.
 */
#include "collect/bundle_manifest.h"

#include <fmt/chrono.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <utility>

#include "config/build_info.h"
#include "core/json_text.h"
#include "core/time_text.h"
#include "core/write_file.h"

namespace korvalen {
namespace {

using OrderedJson = nlohmann::ordered_json;

constexpr mode_t kManifestFileMode = 0644;

// An empty string leaves the key out entirely, so readers see an absent key, never "".
void putIfNotEmpty(OrderedJson& object, const char* key,
                   const std::string& value) {
  if (!value.empty()) object[key] = value;
}

// Present but with every field empty still gives "helm": {}, so a reader
// can tell "release found, nothing known" from "no release".
OrderedJson helmJson(const HelmRelease& helm) {
  OrderedJson object = OrderedJson::object();
  putIfNotEmpty(object, "release_name", helm.releaseName);
  putIfNotEmpty(object, "chart", helm.chart);
  putIfNotEmpty(object, "chart_version", helm.chartVersion);
  return object;
}

// reason and artifact are omitted when empty, while duration_ms and bytes are always written, even
// as 0.
OrderedJson resultJson(const CollectorResult& result) {
  OrderedJson object = OrderedJson::object();
  object["name"] = result.name;
  object["status"] = collectorStatusText(result.status);
  putIfNotEmpty(object, "reason", result.reason);
  putIfNotEmpty(object, "artifact", result.artifact);
  object["duration_ms"] = result.durationMs;
  object["bytes"] = result.bytes;
  return object;
}

// Keys are inserted in the order the manifest's readers expect them.
OrderedJson manifestJson(const BundleManifest& manifest) {
  OrderedJson object = OrderedJson::object();
  object["manifest_version"] = manifest.manifestVersion;
  object["collect_id"] = manifest.collectID;
  object["created_at"] = manifest.createdAt;
  object["tool_version"] = manifest.toolVersion;
  object["korvalen_version"] = manifest.korvalenVersion;
  object["environment"] = manifest.environment;
  putIfNotEmpty(object, "edition", manifest.edition);
  // A helm key appears only when the optional holds a release.
  if (manifest.helm) object["helm"] = helmJson(*manifest.helm);
  object["log_lines"] = manifest.logLines;
  // collectors and findings are always written as arrays, [] when there are none, in the order
  // they were recorded.
  OrderedJson collectors = OrderedJson::array();
  for (const CollectorResult& result : manifest.collectors) {
    collectors.push_back(resultJson(result));
  }
  object["collectors"] = std::move(collectors);
  OrderedJson findings = OrderedJson::array();
  for (const Finding& finding : manifest.findings) {
    findings.push_back(findingManifestJson(finding));
  }
  object["findings"] = std::move(findings);
  return object;
}

}  // namespace

std::string_view collectorStatusText(CollectorStatus status) {
  switch (status) {
    case CollectorStatus::Success: return "success";
    case CollectorStatus::Skipped: return "skipped";
    case CollectorStatus::Failed: return "failed";
  }
  // Reached only for a value outside the three enumerators, such as an integer cast to the enum.
  return "unknown";
}

// Only the name is set; status, duration and bytes keep CollectorResult's defaults.
void BundleManifest::recordSuccess(std::string name) {
  CollectorResult result;
  result.name = std::move(name);
  collectors.push_back(std::move(result));
}

void BundleManifest::recordSuccessArtifact(std::string name,
                                           std::string artifact) {
  CollectorResult result;
  result.name = std::move(name);
  result.artifact = std::move(artifact);
  collectors.push_back(std::move(result));
}

void BundleManifest::recordSkipped(std::string name, std::string reason) {
  CollectorResult result;
  result.name = std::move(name);
  result.status = CollectorStatus::Skipped;
  result.reason = std::move(reason);
  collectors.push_back(std::move(result));
}

// Each record call appends, so the manifest lists collectors in the order their results were
// recorded.
void BundleManifest::recordFailed(std::string name, std::string reason) {
  CollectorResult result;
  result.name = std::move(name);
  result.status = CollectorStatus::Failed;
  result.reason = std::move(reason);
  collectors.push_back(std::move(result));
}

Expected<std::string> BundleManifest::toJson() const {
  Expected<std::string> text = encodeIndentedJson(manifestJson(*this));
  if (!text)
    return wrapError(text.error(), "failed to marshal bundle manifest");
  return text;
}

Error BundleManifest::write(const std::string& bundleDir) const {
  Expected<std::string> text = toJson();
  if (!text) return text.error();
  // Joining and normalizing drops "." steps: a bundleDir of "./out" gives "out/" followed by the
  // manifest file name.
  const std::string path =
      (std::filesystem::path(bundleDir) / kBundleManifestFileName)
          .lexically_normal()
          .string();
  Error err = writeWholeFile(path, *text, kManifestFileMode);
  // The path is named in the message so that a failed write can be traced to its file.
  if (err) return wrapf(err, "failed to write bundle manifest {}", path);
  return Error();
}

// Taking the time as a parameter lets callers fix the id; generateCollectID passes the current
// time.
std::string collectIDAt(std::chrono::system_clock::time_point time) {
  return utcStamp(time);
}

std::string generateCollectID() {
  return collectIDAt(std::chrono::system_clock::now());
}

BundleManifest newBundleManifest(std::string collectID, std::string environment,
                                 std::int64_t logLines) {
  BundleManifest manifest;
  manifest.collectID = std::move(collectID);
  // This is a separate clock read, so created_at can differ slightly from any time carried in the
  // collect id.
  manifest.createdAt = rfc3339UtcSeconds(std::chrono::system_clock::now());
  manifest.toolVersion = buildRevision();
  manifest.environment = std::move(environment);
  manifest.logLines = logLines;
  return manifest;
}

}  // namespace korvalen
