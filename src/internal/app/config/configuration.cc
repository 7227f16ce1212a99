/*
 * Builds the start-up configuration from an environment lookup and the working directory, which
 * are passed in so tests need not touch the real process.
 */
#include "config/configuration.h"

#include <filesystem>
#include <system_error>

namespace korvalen {

std::string defaultBackupDir(const std::string& backupDirVariable,
                             const std::optional<std::string>& workingDir) {
  constexpr const char* kDirectoryName = "korvalen_backups";
  if (!backupDirVariable.empty()) return backupDirVariable;
  if (!workingDir) return kDirectoryName;
  // For example, a working directory of /work gives /work/korvalen_backups.
  return (std::filesystem::path(*workingDir) / kDirectoryName).string();
}

std::optional<std::string> currentWorkingDirectory() {
  std::error_code error;
  std::filesystem::path dir = std::filesystem::current_path(error);
  // A failed read, such as a removed working directory, yields nullopt instead of throwing.
  if (error) return std::nullopt;
  return dir.string();
}

Configuration makeConfiguration(const EnvironmentLookup& environment,
                                const std::optional<std::string>& workingDir) {
  Configuration config;
  config.backupDir = defaultBackupDir(environment("BACKUP_DIR"), workingDir);
  config.k8sNamespace = environment("KORVALEN_K8S_NAMESPACE");
  return config;
}

}  // namespace korvalen
