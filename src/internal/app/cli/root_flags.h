// The persistent flags of the root command, valid for every command.
#pragma once

#include "cli/bound_flag.h"
#include "config/configuration.h"

namespace korvalen::cli {

// Defaults that read "current" in the help are the configuration's values
// when the flags are created, so the help shows the computed defaults.
struct RootFlags {
  explicit RootFlags(const Configuration& config)
      : project("project", config.dockerComposeProject),
        backupDir("backup-dir", config.backupDir),
        k8sNamespace("k8s-namespace", config.k8sNamespace),
        logFormat("log-format", "text"),
        backend("backend", std::string(BackendType::tarball)),
        repo("repo", config.plakar.repoPath),
        backupId("backup-id", ""),
        snapshot("snapshot", ""),
        s3Bucket("s3-bucket", config.s3.bucket),
        s3Prefix("s3-prefix", config.s3.prefix),
        s3Endpoint("s3-endpoint", config.s3.endpoint),
        s3Region("s3-region", config.s3.region) {}

  TextFlag project;
  TextFlag backupDir;
  TextFlag k8sNamespace;
  TextFlag logFormat;
  TextFlag backend;
  TextFlag repo;
  TextFlag backupId;
  TextFlag snapshot;
  TextFlag s3Bucket;
  TextFlag s3Prefix;
  TextFlag s3Endpoint;
  TextFlag s3Region;
};

}  // namespace korvalen::cli
