// The one configuration record of the process and its start-up defaults.
//
// The facade owns the record; the flag overlay writes it once before a
// command runs, and later only environment detection and credential
// discovery change it. It is never copied: everything that needs it holds
// a reference to the facade's record, so a detected project written back by
// one backend is seen by all.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/environment_lookup.h"

namespace korvalen {

// Where backups are stored in S3.
struct S3Config {
  std::string bucket;
  std::string prefix;
  std::string endpoint;
  std::string region = "us-east-1";
};

// How many old backups to keep. Zero or less in both means no pruning.
struct RetentionConfig {
  std::int64_t days = 0;
  std::int64_t count = 0;
};

// The Plakar snapshot repository and the snapshot to restore.
struct PlakarConfig {
  std::string repoPath;
  std::string cacheDir;  // empty: the default cache directory
  std::string snapshotId;
  std::string backupId;
};

// The backup backend as the operator named it. Only "plakar" selects the
// Plakar backend; every other text, including unknown ones, means tarball.
struct BackendType {
  static constexpr std::string_view plakar = "plakar";
  static constexpr std::string_view tarball = "tarball";

  std::string name{tarball};

  bool isPlakar() const { return name == plakar; }
};

struct Configuration {
  Configuration() = default;
  Configuration(Configuration&&) = default;
  Configuration& operator=(Configuration&&) = default;
  Configuration(const Configuration&) = delete;
  Configuration& operator=(const Configuration&) = delete;

  std::string backupDir;
  std::string dockerComposeProject;
  std::string k8sNamespace;
  std::string neo4jUsername;
  std::string neo4jPassword;
  std::string neo4jDatabase;
  std::string postgresUsername;
  std::string postgresPassword;
  std::string postgresDatabase;
  S3Config s3;
  RetentionConfig retention;
  BackendType backend;
  PlakarConfig plakar;
};

// BACKUP_DIR when non-empty; otherwise the working directory joined with
// "korvalen_backups", or that name alone when the working directory could
// not be read (nullopt).
std::string defaultBackupDir(const std::string& backupDirVariable,
                             const std::optional<std::string>& workingDir);

// The working directory, or nullopt when it cannot be read (for example
// because it was removed).
std::optional<std::string> currentWorkingDirectory();

// The start-up configuration: backup directory as above, Kubernetes
// namespace from KORVALEN_K8S_NAMESPACE, everything else at its default.
Configuration makeConfiguration(const EnvironmentLookup& environment,
                                const std::optional<std::string>& workingDir);

}  // namespace korvalen
