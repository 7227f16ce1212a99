/*
 * Builds the bundle's report page from what the run already gathered and writes it into the bundle
 * tree. bundleReportData takes the deployment, the collectors' outcomes and the findings from the
 * manifest. It takes each bundle service's containers from listedReplicas, which
 * CollectContext::serviceReplicas filled while collectors ran, and counts the error and warning
 * lines of the regular files under logs/<service>. It therefore only shows a complete page once
 * the collectors and the findings step are done. writeBundleReport renders that data to HTML and
 * only logs a warning when it cannot.
 */
#include "collect/bundle_report.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>

#include "collect/bundle_services.h"
#include "collect/replica_labels.h"
#include "core/log.h"
#include "core/path_join.h"
#include "env/korvalen_ops.h"
#include "report/report_html.h"

namespace korvalen {
namespace {

ReportDeployment deploymentOf(const CollectContext& cc) {
  const BundleManifest& m = cc.manifest;
  ReportDeployment d;
  d.environment = m.environment;
  // The target is the Kubernetes namespace for "kubernetes" and the Docker Compose project for any
  // other environment name.
  d.target = m.environment == "kubernetes"
                 ? cc.ops.config().k8sNamespace
                 : cc.ops.config().dockerComposeProject;
  d.productVersion = m.korvalenVersion;
  d.edition = m.edition;
  if (m.helm) {
    std::vector<std::string> parts;
    // Empty parts are dropped before joining, so release "kv", no chart and version "1.2" give
    // "kv, 1.2"; all three empty give an empty helmRelease.
    for (const std::string* part :
         {&m.helm->releaseName, &m.helm->chart, &m.helm->chartVersion}) {
      if (!part->empty()) parts.push_back(*part);
    }
    d.helmRelease = fmt::format("{}", fmt::join(parts, ", "));
  }
  d.collectedAt = m.createdAt;
  d.collectID = m.collectID;
  d.toolVersion = m.toolVersion;
  return d;
}

std::vector<ReportCollector> collectorsOf(const BundleManifest& m) {
  std::vector<ReportCollector> collectors;
  for (const CollectorResult& r : m.collectors) {
    collectors.push_back({r.name, std::string(collectorStatusText(r.status)),
                          r.reason, r.durationMs, r.bytes});
  }
  return collectors;
}

std::string stateText(const ReplicaStatus& s) {
  // An empty state yields an empty text even when a detail exists, and no detail leaves the state
  // bare.
  if (s.detail.empty() || s.state.empty()) return s.state;
  // Compose's status repeats its state; Kubernetes' reason explains it.
  if (s.state == "waiting" || s.state == "terminated") {
    return fmt::format("{} ({})", s.state, s.detail);
  }
  return s.state;
}

std::string statusText(const ReplicaStatus& s) {
  // A known readiness wins over any detail; otherwise waiting and terminated get a blank column,
  // since stateText already carries their detail.
  if (s.ready) return *s.ready ? "ready" : "not ready";
  if (s.state == "waiting" || s.state == "terminated") return "";
  return s.detail;
}

std::string lastExitText(const ReplicaStatus& s) {
  // Neither reason nor code gives "", a reason alone is returned as is, and a code alone gives
  // "exit code N".
  if (s.lastExitReason.empty() && !s.lastExitCode) return "";
  if (!s.lastExitCode) return s.lastExitReason;
  // 137 is 128 + SIGKILL: what the kernel's out-of-memory killer sends.
  std::string code = fmt::format("exit code {}", *s.lastExitCode);
  // The SIGKILL hint is added only when no reason names the cause: code 137 alone gives "exit code
  // 137 (SIGKILL: ...)", while "OOMKilled" with 137 gives "OOMKilled (exit code 137)".
  if (*s.lastExitCode == 137 && s.lastExitReason.empty()) {
    code += " (SIGKILL: the out-of-memory killer or a forced stop)";
  }
  if (s.lastExitReason.empty()) return code;
  return fmt::format("{} ({})", s.lastExitReason, code);
}

std::vector<ReportReplica> replicasOf(const std::vector<Replica>& replicas) {
  std::vector<ReportReplica> shown;
  // Each replica takes the label replicaLabels gives at the same position i.
  const std::vector<std::string> labels = replicaLabels(replicas);
  for (std::size_t i = 0; i < replicas.size(); ++i) {
    const ReplicaStatus& s = replicas[i].status;
    shown.push_back(
        {labels[i], stateText(s), statusText(s), s.restarts, lastExitText(s)});
  }
  return shown;
}

// The regular files directly in a service's log folder, in name order;
// links and anything else are not read.
std::vector<std::string> logFilesIn(const std::string& dir) {
  std::vector<std::string> files;
  DIR* stream = ::opendir(dir.c_str());
  if (stream == nullptr) return files;
  while (const dirent* entry = ::readdir(stream)) {
    struct stat info {};
    // fstatat is relative to the open directory and does not follow links, so a link is judged as
    // itself and skipped; "." and ".." are directories and drop out too.
    if (::fstatat(::dirfd(stream), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) ==
            0 &&
        S_ISREG(info.st_mode)) {
      files.push_back(joinPath(dir, entry->d_name));
    }
  }
  ::closedir(stream);
  // Every path starts with the same dir, so sorting the full paths orders them by file name.
  std::sort(files.begin(), files.end());
  return files;
}

ReportService serviceOf(const CollectContext& cc, std::string_view name) {
  ReportService service;
  service.name = std::string(name);
  const auto listed = cc.listedReplicas.find(service.name);
  // A service never listed successfully is marked unknown rather than shown with no replicas.
  if (listed == cc.listedReplicas.end()) {
    service.replicasUnknown = true;
  } else {
    service.replicas = replicasOf(listed->second);
  }
  // A missing log folder makes opendir fail and yields no files, so logFiles stays 0.
  for (const std::string& file :
       logFilesIn(cc.bundlePath("logs/" + service.name))) {
    // The file is counted before scanning, so a file that fails to scan still counts but adds no
    // activity and only leaves a debug line.
    ++service.logFiles;
    if (Error err = scanLogFile(file, service.activity)) {
      log::debug(fmt::format("Report leaves out {}: {}", file, err.message()));
    }
  }
  return service;
}

}  // namespace

ReportData bundleReportData(const CollectContext& cc) {
  ReportData data;
  data.deployment = deploymentOf(cc);
  data.collectors = collectorsOf(cc.manifest);
  // Services appear in kBundleServices order, listed or not.
  for (std::string_view service : kBundleServices) {
    data.services.push_back(serviceOf(cc, service));
  }
  // Copied as they stand now, so findings appear only when this runs after recordFindings.
  data.findings = cc.manifest.findings;
  data.sources = {
      "Containers as listed while the bundle was collected: on Docker "
      "Compose from docker compose ps (state, status, exit code; Compose "
      "does not report restarts), on Kubernetes from each pod's container "
      "statuses (state, readiness, restarts, last termination). No command "
      "was run for this page.",
      "Error and warning lines counted in the log files under logs/ of this "
      "bundle; the collectors' times and sizes and the findings are those "
      "of bundle_information.json.",
  };
  return data;
}

void writeBundleReport(const CollectContext& cc) {
  const std::string path = cc.bundlePath(std::string(kReportFileName));
  // The page goes to kReportFileName at the bundle root, the same path on every run.
  if (Error err = writeReportHtml(path, bundleReportData(cc))) {
    log::warn(
        fmt::format("Failed to write the bundle report: {}", err.message()));
  }
}

}  // namespace korvalen
