// What the bundle's report page shows, gathered by the bundle run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "findings/finding.h"
#include "report/log_activity.h"

namespace korvalen {

struct ReportDeployment {
  std::string environment;  // "docker" or "kubernetes"
  std::string target;       // the Compose project or the namespace
  std::string productVersion;
  std::string edition;
  std::string helmRelease;  // release, chart and chart version in one text
  std::string collectedAt;  // RFC 3339
  std::string collectID;
  std::string toolVersion;
};

struct ReportCollector {
  std::string name;
  std::string status;  // "success", "skipped" or "failed"
  std::string reason;
  std::optional<std::int64_t> durationMs;
  std::optional<std::int64_t> bytes;
};

// One container of a service as the platform last described it.
struct ReportReplica {
  std::string name;
  std::string state;   // "running", "exited", "waiting (CrashLoopBackOff)"
  std::string status;  // Compose's status text, Kubernetes' readiness
  std::optional<std::int64_t> restarts;  // none where the platform says not
  std::string lastExit;  // "OOMKilled (exit code 137)", "exit code 1"
};

struct ReportService {
  std::string name;
  // Empty with `replicasUnknown` when they could not be listed.
  std::vector<ReportReplica> replicas;
  bool replicasUnknown = false;
  LogActivity activity;
  std::uint64_t logFiles = 0;
};

struct ReportData {
  ReportDeployment deployment;
  std::vector<ReportCollector> collectors;
  std::vector<ReportService> services;
  std::vector<Finding> findings;
  // Lines of the closing note: where the page's data came from.
  std::vector<std::string> sources;
};

}  // namespace korvalen
