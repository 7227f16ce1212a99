/*
 * Copies each root flag that is set, or its non-empty variable, into its configuration field, and
 * maps a log format word to log::Format.
 */
#include "cli/configuration_overlay.h"

#include <utility>

namespace korvalen::cli {

void overlayConfiguration(const RootFlags& flags,
                          const EnvironmentLookup& environment,
                          Configuration& config) {
  const std::pair<const TextFlag*, std::string*> targets[] = {
      {&flags.project, &config.dockerComposeProject},
      {&flags.backupDir, &config.backupDir},
      {&flags.k8sNamespace, &config.k8sNamespace},
      {&flags.backend, &config.backend.name},
      {&flags.repo, &config.plakar.repoPath},
      {&flags.backupId, &config.plakar.backupId},
      {&flags.snapshot, &config.plakar.snapshotId},
      {&flags.s3Bucket, &config.s3.bucket},
      {&flags.s3Prefix, &config.s3.prefix},
      {&flags.s3Endpoint, &config.s3.endpoint},
      {&flags.s3Region, &config.s3.region},
  };
  for (const auto& [flag, field] : targets) {
    // valueIfSet yields nothing for an unset key, so that field keeps whatever value it held
    // before the overlay.
    if (auto value = flag->valueIfSet(environment)) *field = std::move(*value);
  }
}

log::Format logFormatFrom(const std::string& value) {
  return value == "json" ? log::Format::Json : log::Format::Text;
}

}  // namespace korvalen::cli
