#include "collect/collect_runner.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "archive/tarball.h"
#include "collect/bundle_redaction.h"
#include "collect/bundle_report.h"
#include "collect/collect_context.h"
#include "collect/collect_skip_error.h"
#include "collect/collector_guard.h"
#include "collect/collector_workers.h"
#include "collect/run_summary.h"
#include "collect/tree_bytes.h"
#include "config/created_archive_log.h"
#include "core/errno_error.h"
#include "core/log.h"
#include "core/make_directories.h"
#include "core/path_join.h"
#include "core/publish_file.h"
#include "core/removal_guard.h"
#include "core/signals.h"
#include "core/time_text.h"
#include "core/unique_directory.h"
#include "exec/timeout_error.h"
#include "findings/bundle_source.h"
#include "findings/rule_engine.h"

namespace korvalen {
namespace {

constexpr std::string_view kStagingPrefix = "korvalen_collect_";
// Dumps may hold more than the owner of the output directory means to
// share until they are packed, so only the owner may look inside.
constexpr mode_t kStagingMode = 0700;
constexpr mode_t kDirectoryMode = 0755;
constexpr const char* kBundleSubdir = "bundle/";
constexpr std::string_view kArchiveExtension = ".tar.gz";

Error createOutputDirectory(const std::string& outputDir) {
  // An empty name is no directory at all, not the working directory.
  Error err = outputDir.empty() ? fileError("mkdir", outputDir, ENOENT)
                                : makeDirectories(outputDir, kDirectoryMode);
  if (!err) return err;
  return wrapf(err, "failed to create output directory {}", outputDir);
}

Expected<std::string> createStagingDirectory(const std::string& outputDir) {
  Expected<std::string> staging =
      makeUniqueDirectory(outputDir, kStagingPrefix, kStagingMode);
  if (staging) return staging;
  return wrapf(staging.error(), "failed to create staging directory in {}",
               outputDir);
}

Error createBundleRoot(const std::string& bundleDir) {
  if (::mkdir(bundleDir.c_str(), kDirectoryMode) == 0) return Error();
  Error err = fileError("mkdir", bundleDir, errno);
  return wrapf(err, "failed to create staging bundle directory {}", bundleDir);
}

// A timeout anywhere in the chain is what an operator needs to know; the
// other failures of the same collector are in the log line.
std::string failureReason(const Error& err) {
  if (const auto* timeout = findError<TimeoutError>(err)) {
    return "timed out after " + formatCommandTimeout(timeout->timeout());
  }
  return err.message();
}

void recordRunError(const std::string& name, const Error& err,
                    CollectContext& cc) {
  cc.artifact.clear();
  if (const auto* skipped = findError<CollectSkipError>(err)) {
    log::warn(fmt::format("Collector {} skipped: {}", name, skipped->reason()));
    cc.manifest.recordSkipped(name, skipped->reason());
    return;
  }
  log::warn(fmt::format("Collector {} failed: {}", name, err.message()));
  cc.manifest.recordFailed(name, failureReason(err));
}

void recordRunSuccess(const std::string& name, CollectContext& cc) {
  std::string artifact = cc.takeArtifact();
  if (artifact.empty()) {
    cc.manifest.recordSuccess(name);
  } else {
    cc.manifest.recordSuccessArtifact(name, std::move(artifact));
  }
}

enum class CollectorEnd { Recorded, Interrupted };

CollectorEnd runCollector(const Collector& collector, CollectContext& cc) {
  cc.artifact.clear();
  const GuardedSkip decision = safeSkip(collector, cc);
  if (decision.error) {
    log::warn(fmt::format("Collector {} failed: {}", collector.name,
                          decision.error.message()));
    cc.manifest.recordFailed(collector.name, decision.error.message());
    return CollectorEnd::Recorded;
  }
  if (decision.skip) {
    log::info(fmt::format("Skipping {}: {}", collector.name, decision.reason));
    cc.manifest.recordSkipped(collector.name, decision.reason);
    return CollectorEnd::Recorded;
  }
  log::info(fmt::format("Collecting {}", collector.name));
  const Error err = safeRun(collector, cc);
  // A collector cut short by the interruption failed for no reason of its
  // own; recording it would only mislead.
  if (err && cc.ctx.done()) return CollectorEnd::Interrupted;
  if (err) {
    recordRunError(collector.name, err, cc);
  } else {
    recordRunSuccess(collector.name, cc);
  }
  return CollectorEnd::Recorded;
}

// The bundle tree's size, or nothing when it cannot be measured; the size
// only informs the reader, so a failure costs the figure, not the run.
std::optional<std::int64_t> measuredTreeBytes(const std::string& bundleDir) {
  Expected<std::int64_t> bytes = treeBytes(bundleDir);
  if (bytes) return *bytes;
  log::warn(fmt::format("Could not measure the bundle tree: {}",
                        bytes.error().message()));
  return std::nullopt;
}

// Runs one collector and stores in its manifest entry how long it took and
// how much it added to the tree.
CollectorEnd runMeasured(const Collector& collector, CollectContext& cc,
                         bool countBytes = true) {
  std::optional<std::int64_t> before;
  if (countBytes) before = measuredTreeBytes(cc.bundleDir);
  const auto start = std::chrono::steady_clock::now();
  const CollectorEnd end = runCollector(collector, cc);
  if (end == CollectorEnd::Interrupted || cc.manifest.collectors.empty()) {
    return end;
  }
  CollectorResult& result = cc.manifest.collectors.back();
  result.durationMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
  if (!countBytes) return end;
  const std::optional<std::int64_t> after = measuredTreeBytes(cc.bundleDir);
  if (before && after)
    result.bytes = std::max<std::int64_t>(0, *after - *before);
  return end;
}

// False when the run was interrupted before the plan's end.
bool runCollectors(const std::vector<Collector>& plan, CollectContext& cc) {
  if (cc.opts.parallel > 1) {
    return runCollectorsOnWorkers(
        plan, cc, static_cast<std::size_t>(cc.opts.parallel),
        [](const Collector& collector, CollectContext& worker) {
          // Other workers write into the tree meanwhile, except beside a
          // collector that runs alone.
          const bool alone = collector.concurrency == Concurrency::Alone;
          return runMeasured(collector, worker, alone) ==
                 CollectorEnd::Recorded;
        });
  }
  for (const Collector& collector : plan) {
    if (cc.ctx.done()) return false;
    if (runMeasured(collector, cc) == CollectorEnd::Interrupted) return false;
  }
  return true;
}

Error interrupted(const Context& ctx) {
  return wrapError(ctx.err(), "bundle collection interrupted");
}

// The archive is written inside the staging directory, where nobody else
// can put anything, and moved into the output directory only when it is
// complete, under a name nobody has taken: another run of the same second,
// or a file or link someone planted at the name, makes it
// support_bundle_<id>_2.tar.gz, and so on. A failed or interrupted run
// thus never leaves a partial archive under an archive's name, never
// writes into what is already there, and removes only its own file.
Error packBundle(const std::string& outputDir, const std::string& collectID,
                 const std::string& stagingDir, const Context& ctx) {
  const std::string stem = fmt::format("support_bundle_{}", collectID);
  const std::string archiveName = stem + std::string(kArchiveExtension);
  const std::string archivePath = joinPath(outputDir, archiveName);
  const std::string partialPath = joinPath(stagingDir, archiveName);
  log::info("Creating bundle archive...");
  // Copies out of containers may have left links or FIFOs in the tree; one
  // of them must not cost the whole bundle.
  Error err = createTarball(partialPath, stagingDir, kBundleSubdir,
                            {ctx, OtherFileTypes::SkipWithWarning});
  // An operator who pressed Ctrl-C asked for no bundle, even when packing
  // got to its end.
  if (err || ctx.done()) {
    removeOrWarn(partialPath, "partial archive");
    if (ctx.done()) return interrupted(ctx);
    return wrapf(err, "failed to create bundle archive {}", archivePath);
  }
  Expected<std::string> published =
      publishUnderFreeName(partialPath, outputDir, stem, kArchiveExtension);
  if (!published) {
    removeOrWarn(partialPath, "partial archive");
    return wrapf(published.error(), "failed to create bundle archive {}",
                 archivePath);
  }
  logArchiveCreated("Bundle created successfully", *published);
  return Error();
}

// The rules read the finished tree, the manifest included (a failed
// collector is a finding), so the manifest is written once without the
// findings first. Rules that cannot run cost the findings, not the bundle.
Error recordFindings(BundleManifest& manifest, const std::string& bundleDir) {
  if (Error err = manifest.write(bundleDir)) return err;
  std::unique_ptr<BundleSource> tree = stagingTreeSource(bundleDir);
  Expected<std::vector<Finding>> findings = findInBundle(*tree);
  if (findings) {
    manifest.findings = std::move(*findings);
  } else {
    log::warn(fmt::format("Could not look for findings in the bundle: {}",
                          findings.error().message()));
  }
  return Error();
}

// Everything after the staging tree exists: describe, collect, write the
// manifest, pack.
Error collectIntoStaging(KorvalenOps& ops, EnvironmentBackend& backend,
                         const std::vector<Collector>& plan,
                         const CollectOptions& options, const RunHooks& hooks,
                         const Context& ctx, const std::string& stagingDir,
                         const std::string& bundleDir) {
  const std::string collectID = generateCollectID();
  BundleManifest manifest =
      newBundleManifest(collectID, backend.name(), options.logLines);
  if (options.logsSince) manifest.since = rfc3339UtcSeconds(*options.logsSince);
  if (hooks.describe) hooks.describe(ctx, backend, manifest);
  log::info("Collecting troubleshooting bundle",
            {{"collect_id", collectID},
             {"output_dir", options.outputDir},
             {"environment", backend.name()}});

  CollectContext cc{ctx, ops, backend, options, bundleDir, manifest, ""};
  if (!runCollectors(plan, cc)) return interrupted(ctx);
  if (Error err = recordFindings(manifest, bundleDir)) return err;
  writeBundleReport(cc);
  if (Error err = manifest.write(bundleDir)) return err;
  // Last before packing, so that whatever any step wrote is redacted.
  if (options.redactLogs) {
    if (Error err = redactBundleTree(ctx, bundleDir)) {
      if (ctx.done()) return interrupted(ctx);
      return wrapError(err, "failed to redact the bundle");
    }
  }
  if (ctx.done()) return interrupted(ctx);
  if (Error err = packBundle(options.outputDir, collectID, stagingDir, ctx)) {
    return err;
  }
  printRunSummary(runSummary(manifest));
  return Error();
}

}  // namespace

Error runCollectPlan(KorvalenOps& ops, EnvironmentBackend& backend,
                     const std::vector<Collector>& plan,
                     const CollectOptions& options, const RunHooks& hooks) {
  // Declared first so that it outlives the staging clean-up: a second
  // Ctrl-C during the removal must not leave the tree behind. Inside the
  // command's own scope the run's context is a child of the command's, so
  // a signal that came before the run began stops it at once.
  SignalScope signals(interruptionContext());
  if (Error err = createOutputDirectory(options.outputDir)) return err;
  Expected<std::string> staging = createStagingDirectory(options.outputDir);
  if (!staging) return staging.error();
  // However the run ends; a failed removal only costs disk space.
  RemovalGuard cleanup(*staging, "staging directory");
  const std::string bundleDir = joinPath(*staging, "bundle");
  if (Error err = createBundleRoot(bundleDir)) return err;
  return collectIntoStaging(ops, backend, plan, options, hooks,
                            signals.context(), *staging, bundleDir);
}

}  // namespace korvalen
