/*
 * Registers the root command's persistent flags and a pre-run hook. At run time the hook overlays
 * the flag values and environment lookups onto the facade's configuration, then sets the log
 * format. Separately, --output-dir is registered, and its flag is handed back to the caller, which
 * reads its value.
 */
#include "cli/root_command.h"

#include "cli/configuration_overlay.h"
#include "cli/root_flags.h"
#include "core/log.h"

namespace korvalen::cli {
namespace {

// Every flag is added to the root with its help text. The defaults each flag shows were fixed
// earlier, when RootFlags was built.
void addRootFlags(CLI::App& root, RootFlags& flags) {
  flags.project.addTo(root, "Target specific Docker Compose project");
  flags.backupDir.addTo(root, "Backup directory");
  flags.k8sNamespace.addTo(root, "Target Kubernetes namespace");
  flags.logFormat.addTo(
      root,
      "Log output format: text or json (can also set KORVALEN_LOG_FORMAT)");
  flags.backend.addTo(root, "Backup backend: tarball or plakar");
  flags.repo.addTo(
      root, "Plakar repository path or URI (required when backend=plakar)");
  flags.backupId.addTo(
      root, "Plakar backup group ID to restore (latest complete if empty)");
  flags.snapshot.addTo(root, "Plakar snapshot ID for single-component restore");
  flags.s3Bucket.addTo(root, "S3 bucket name for backup storage");
  flags.s3Prefix.addTo(root, "S3 key prefix (path within bucket)");
  flags.s3Endpoint.addTo(
      root, "Custom S3 endpoint URL (for MinIO or S3-compatible storage)");
  flags.s3Region.addTo(root, "AWS region for S3 bucket");
}

}  // namespace

void configureRootCommand(CommandTree& tree, KorvalenOps& ops,
                          const EnvironmentLookup& environment) {
  // The flags are built from the configuration as it is now, so the help shows the computed
  // defaults. The shared pointer, captured by value, keeps the flags alive inside the hook after
  // this function returns.
  auto flags = std::make_shared<RootFlags>(ops.config());
  addRootFlags(tree.root(), *flags);
  // ops is captured by reference, so the facade must outlive the tree's hook. environment is
  // captured by value.
  tree.addPreRunHook([flags, &ops, environment] {
    // The overlay runs before the log is configured. The log format is read from the flag and the
    // environment directly.
    overlayConfiguration(*flags, environment, ops.config());
    log::configure(logFormatFrom(flags->logFormat.value(environment)));
  });
}

// The caller keeps the returned pointer and reads --output-dir from it once parsing is done.
std::shared_ptr<const TextFlag> addOutputDirFlag(CommandTree& tree) {
  auto outputDir =
      std::make_shared<TextFlag>("output-dir", "./korvalen_bundles");
  outputDir->addTo(tree.root(), "Directory for bundle files");
  return outputDir;
}

}  // namespace korvalen::cli
