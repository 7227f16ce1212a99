/*
 * Wires the `snapshot list`, `restore` and `check` subcommands into the command tree and
 * implements each one. Every action takes a context that a stop signal cancels and opens the
 * repository through OpenedRepository, which closes it when the action returns. The action then
 * calls one repository method. Listing filters headers by the backup-id tag and prints each one
 * either as a text line or, when the log format is JSON, as one JSON object. Restore resolves an
 * identifier prefix first. Check logs every problem of every damaged snapshot and fails if any was
 * found.
 */
#include "cli/snapshot_commands.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "backup/plakar_context.h"
#include "backup/plakar_store_config.h"
#include "config/format_bytes.h"
#include "core/log.h"
#include "core/signals.h"
#include "core/time_text.h"

namespace korvalen::cli {
namespace {

// Text lines, log fields and error messages show only the first 16 hex digits of an identifier;
// JSON output carries the full identifier as well.
constexpr std::size_t kShownIdLength = 16;
// Tag prefix marking which backup group a snapshot belongs to; the rest of the tag is the backup
// id that inGroup compares.
constexpr std::string_view kBackupIdTag = "korvalen.backup-id=";

// The repository of --repo, opened for reading; closed when the command
// is done.
class OpenedRepository {
 public:
  // Builds the engine context from the configuration and environment, then opens the repository
  // through openExistingRepo. A context failure is wrapped with its own message; an open failure
  // is returned as is.
  static Expected<OpenedRepository> open(KorvalenOps& ops,
                                         const EnvironmentLookup& environment,
                                         const SnapshotEngine& engine,
                                         const Context& ctx) {
    const PlakarConfig& config = ops.config().plakar;
    Expected<snapshot::EngineContext> engineContext =
        initPlakarContext(config, environment);
    if (!engineContext) {
      return wrapError(engineContext.error(),
                       "failed to initialize plakar context");
    }
    Expected<std::unique_ptr<snapshot::Repository>> repository =
        openExistingRepo(ctx, *engineContext, config, environment, engine);
    if (!repository) return repository.error();
    return OpenedRepository(std::move(*repository));
  }

  // Movable so it can travel inside Expected; declaring the move constructor leaves the class
  // without a copy constructor.
  OpenedRepository(OpenedRepository&&) = default;
  // Closes the repository when the command's scope ends, including on error returns that happen
  // after opening.
  ~OpenedRepository() { closeRepo(repository_); }

  snapshot::Repository& operator*() { return *repository_; }
  snapshot::Repository* operator->() { return repository_.get(); }

 private:
  explicit OpenedRepository(std::unique_ptr<snapshot::Repository> repository)
      : repository_(std::move(repository)) {}
  std::unique_ptr<snapshot::Repository> repository_;
};

// An empty backup id selects every snapshot. Otherwise a snapshot matches when any tag is the
// prefix followed by exactly that id: for id "db", "korvalen.backup-id=db" matches and
// "korvalen.backup-id=db2" does not.
bool inGroup(const snapshot::SnapshotHeader& header,
             const std::string& backupId) {
  if (backupId.empty()) return true;
  for (const std::string& tag : header.tags) {
    if (tag.starts_with(kBackupIdTag) &&
        tag.substr(kBackupIdTag.size()) == backupId) {
      return true;
    }
  }
  return false;
}

// Comma-joined without spaces, e.g. {"a","b"} gives "a,b"; no tags gives an empty string.
std::string joinedTags(const std::vector<std::string>& tags) {
  std::string text;
  for (const std::string& tag : tags) {
    if (!text.empty()) text += ",";
    text += tag;
  }
  return text;
}

// The output shape follows the configured log format rather than a separate flag, so `--log-format
// json` turns the listing into JSON lines.
void printSnapshot(const snapshot::SnapshotHeader& header, std::ostream& out) {
  const std::string id = snapshot::hexDigest(header.id);
  if (log::configuredFormat() == log::Format::Json) {
    const nlohmann::json line{{"id", id},
                              {"short_id", id.substr(0, kShownIdLength)},
                              {"name", header.name},
                              {"tags", header.tags},
                              {"time", rfc3339UtcSeconds(header.time)},
                              {"host", header.hostname},
                              {"stored_size", header.storedSize},
                              {"logical_size", header.logicalSize}};
    // Names and tags come from the repository: replaced rather than
    // refused when they are no valid UTF-8.
    out << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
        << "\n";
    return;
  }
  // Text line: sizes go through formatBytes right-aligned in ten columns, and the time is shown in
  // the local time zone to the second, unlike the UTC RFC 3339 time in JSON.
  out << fmt::format(
      "{}  {}  {:%Y-%m-%d %H:%M:%S}  stored {:>10}  logical {:>10}  {}\n",
      id.substr(0, kShownIdLength), header.name,
      fmt::localtime(std::chrono::system_clock::to_time_t(header.time)),
      formatBytes(static_cast<std::int64_t>(header.storedSize)),
      formatBytes(static_cast<std::int64_t>(header.logicalSize)),
      joinedTags(header.tags));
}

// Prints snapshots in the order listSnapshots returns them, skipping those outside the --backup-id
// group. An empty result is not an error; it only produces an info log line.
Error listSnapshots(KorvalenOps& ops, const EnvironmentLookup& environment,
                    const SnapshotEngine& engine, std::ostream& out) {
  const Context ctx = interruptionContext();
  Expected<OpenedRepository> repository =
      OpenedRepository::open(ops, environment, engine, ctx);
  if (!repository) return repository.error();
  Expected<std::vector<snapshot::SnapshotHeader>> headers =
      (*repository)->listSnapshots(ctx);
  if (!headers) {
    return wrapError(headers.error(), "failed to list snapshots");
  }
  const std::string& backupId = ops.config().plakar.backupId;
  std::size_t shown = 0;
  for (const snapshot::SnapshotHeader& header : *headers) {
    if (!inGroup(header, backupId)) continue;
    printSnapshot(header, out);
    ++shown;
  }
  // Flushes the listing before the possible "no snapshots" log line.
  out.flush();
  if (shown == 0) {
    log::info(backupId.empty()
                  ? "No snapshots found"
                  : "No snapshots found for backup id " + backupId);
  }
  return Error();
}

Error restoreSnapshot(KorvalenOps& ops, const EnvironmentLookup& environment,
                      const SnapshotEngine& engine, const std::string& dir) {
  // The --snapshot value is checked before the repository is opened, so a missing flag fails
  // without any engine setup.
  const std::string& prefix = ops.config().plakar.snapshotId;
  if (prefix.empty()) {
    return makeError("snapshot restore needs --snapshot ID");
  }
  const Context ctx = interruptionContext();
  Expected<OpenedRepository> repository =
      OpenedRepository::open(ops, environment, engine, ctx);
  if (!repository) return repository.error();
  // findSnapshot resolves the prefix to one header; its failure is passed on unwrapped.
  Expected<snapshot::SnapshotHeader> header =
      (*repository)->findSnapshot(ctx, prefix);
  if (!header) return header.error();
  const std::string id = snapshot::hexDigest(header->id);
  // restore returns the restored paths, which are logged as the "files" field.
  Expected<std::vector<std::string>> paths =
      (*repository)->restore(ctx, header->id, dir);
  if (!paths) {
    return wrapf(paths.error(), "failed to restore snapshot {}",
                 id.substr(0, kShownIdLength));
  }
  log::info("Snapshot restored", {{"snapshot_id", id.substr(0, kShownIdLength)},
                                  {"name", header->name},
                                  {"to", dir},
                                  {"files", *paths}});
  return Error();
}

// Logs one error line per problem, so a snapshot with three problems gives three lines, then an
// info summary. The command fails when any snapshot is damaged, e.g. 2 damaged of 10 gives
// "repository check found 2 damaged snapshot(s) of 10".
Error checkRepository(KorvalenOps& ops, const EnvironmentLookup& environment,
                      const SnapshotEngine& engine) {
  const Context ctx = interruptionContext();
  Expected<OpenedRepository> repository =
      OpenedRepository::open(ops, environment, engine, ctx);
  if (!repository) return repository.error();
  Expected<snapshot::CheckReport> report = (*repository)->check(ctx);
  if (!report) return wrapError(report.error(), "failed to check repository");
  for (const snapshot::DamagedSnapshot& damaged : report->damaged) {
    const std::string id =
        snapshot::hexDigest(damaged.header.id).substr(0, kShownIdLength);
    for (const std::string& problem : damaged.problems) {
      log::error(fmt::format("Snapshot {} ({}) is damaged: {}",
                             damaged.header.name, id, problem));
    }
  }
  log::info("Repository checked", {{"snapshots", report->snapshotsChecked},
                                   {"chunks", report->chunksChecked},
                                   {"damaged", report->damaged.size()}});
  if (report->damaged.empty()) return Error();
  return errorf("repository check found {} damaged snapshot(s) of {}",
                report->damaged.size(), report->snapshotsChecked);
}

}  // namespace

// Each action captures ops and out by reference, so both must outlive the command tree;
// environment and engine are copied into the lambdas.
void attachSnapshotCommands(CommandTree& tree, KorvalenOps& ops,
                            const EnvironmentLookup& environment,
                            const SnapshotEngine& engine, std::ostream& out) {
  CLI::App& group = tree.addCommand(
      tree.root(), "snapshot", "Read snapshot backups back",
      "List, restore and check the snapshot backups in the repository of "
      "--repo (made by backup create --backend plakar).");

  CLI::App& list = tree.addCommand(
      group, "list", "List the snapshots in the repository",
      "List the snapshots in the repository of --repo, oldest first: "
      "identifier prefix, name, time, stored and logical size, tags. With "
      "--backup-id only that backup's snapshots; with --log-format json one "
      "JSON object per snapshot.");
  tree.setAction(
      list,
      [&ops, environment, engine, &out] {
        return listSnapshots(ops, environment, engine, out);
      },
      UsageOnFailure::Hide);

  CLI::App& restore = tree.addCommand(
      group, "restore", "Restore a snapshot's files into a directory",
      "Write the files of the snapshot named by --snapshot (an identifier or "
      "a unique prefix of one) into the directory of --to, verifying every "
      "chunk's hash. Only new files are written, never through a link.");
  // The --to value lives in a shared string because CLI11 writes the parsed option into the bound
  // variable after this function has returned; the action lambda holds another reference to the
  // same string.
  auto dir = std::make_shared<std::string>();
  // required() makes CLI11 reject `snapshot restore` without --to before the action runs.
  restore.add_option("--to", *dir, "Directory to restore into")->required();
  tree.setAction(
      restore,
      [&ops, environment, engine, dir] {
        return restoreSnapshot(ops, environment, engine, *dir);
      },
      UsageOnFailure::Hide);

  CLI::App& check = tree.addCommand(
      group, "check", "Verify every chunk of every snapshot",
      "Re-hash every chunk of every snapshot in the repository of --repo and "
      "report the chunks that are missing or corrupt with the snapshots they "
      "break; fails when anything is wrong.");
  tree.setAction(
      check,
      [&ops, environment, engine] {
        return checkRepository(ops, environment, engine);
      },
      UsageOnFailure::Hide);
}

}  // namespace korvalen::cli
