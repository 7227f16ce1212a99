#include "backup/backup_marker.h"

#include <fmt/format.h>
#include <signal.h>

#include <cerrno>
#include <optional>

#include "backup/backup_lock.h"
#include "core/log.h"
#include "core/quoted_text.h"
#include "exec/error_output.h"

namespace korvalen {
namespace {

constexpr const char* kMarkerService = "database";
constexpr Duration kMarkerCallLimit = std::chrono::seconds(60);
constexpr std::string_view kClaimed = "korvalen-marker-claimed";
constexpr std::string_view kHeld = "korvalen-marker-held ";

// $1 the owner text, $2 the marker's path. set -C makes the redirection
// create the file exclusively (O_EXCL), so of two runs at once only one
// gets it; a link at the name counts as a marker.
constexpr const char* kClaimScript =
    "if (set -C; printf '%s\\n' \"$1\" >\"$2\") 2>/dev/null; then "
    "echo korvalen-marker-claimed; exit 0; fi; "
    "if [ -e \"$2\" ] || [ -L \"$2\" ]; then "
    "printf 'korvalen-marker-held '; head -c 1024 \"$2\" 2>/dev/null; exit 0; "
    "fi; "
    "echo \"cannot create $2\" >&2; exit 1";

// Removes the marker only while it holds $1.
constexpr const char* kReleaseScript =
    "if [ \"$(cat \"$2\" 2>/dev/null)\" = \"$1\" ]; then rm -f \"$2\"; fi";

struct ClaimOutcome {
  bool claimed = false;
  std::string holder;  // the marker's text when another run holds it
};

Expected<ClaimOutcome> tryClaim(KorvalenOps& ops, const Context& ctx,
                                const BackupOwner& owner) {
  CommandOutput out = ops.exec(
      ctx, kMarkerService,
      {"sh", "-c", kClaimScript, "sh", owner.text(), kBackupMarkerPath});
  if (out.error) {
    return wrapWithText(
        out.error,
        fmt::format("failed to write the backup marker {} in the database "
                    "container: {}\nOutput: {}",
                    kBackupMarkerPath, out.error.message(),
                    errorOutputTail(out.output)));
  }
  // Tools may print notices of their own first (kubectl's "Defaulted
  // container ..."): the answer is the last of our lines.
  if (out.output.ends_with(kClaimed)) return ClaimOutcome{true, ""};
  const std::size_t held = out.output.rfind(kHeld);
  if (held == std::string::npos) {
    return errorf(
        "failed to write the backup marker {} in the database container: "
        "unexpected output {}",
        kBackupMarkerPath, quoteText(out.output));
  }
  return ClaimOutcome{false, out.output.substr(held + kHeld.size())};
}

bool processExists(long pid) {
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// A marker this machine left whose run is gone: its process no longer
// exists, or it carries this very process's pid (a run that died before
// its clean-up, whose pid came round again).
bool leftByAGoneRun(const std::optional<BackupOwner>& holder,
                    const BackupOwner& owner) {
  return holder && holder->host == owner.host &&
         (holder->pid == owner.pid || !processExists(holder->pid));
}

std::string clearingCommand(std::string_view backend, std::string_view target) {
  if (backend == "kubernetes") {
    return fmt::format("kubectl exec -n {} <database pod> -- rm -f {}", target,
                       kBackupMarkerPath);
  }
  return fmt::format("docker compose -p {} exec database rm -f {}", target,
                     kBackupMarkerPath);
}

Error removeIfHolding(KorvalenOps& ops, const Context& ctx, Duration limit,
                      const std::string& text) {
  CommandOutput out =
      ops.exec(ctx, limit, kMarkerService,
               {"sh", "-c", kReleaseScript, "sh", text, kBackupMarkerPath});
  return out.error;
}

}  // namespace

Error claimBackupMarker(KorvalenOps& ops, const Context& ctx,
                        const BackupOwner& owner, std::string_view backend,
                        std::string_view target) {
  Expected<ClaimOutcome> first = tryClaim(ops, ctx, owner);
  if (!first) return first.error();
  if (first->claimed) return Error();
  std::optional<BackupOwner> holder = BackupOwner::parse(first->holder);
  if (leftByAGoneRun(holder, owner)) {
    log::warn(fmt::format(
        "Taking over the backup marker {} of a run of this machine that is "
        "gone ({})",
        kBackupMarkerPath, describeBackupOwner(first->holder)));
    if (Error err =
            removeIfHolding(ops, ctx, kMarkerCallLimit, first->holder)) {
      return wrapError(err, fmt::format("failed to remove the stale backup "
                                        "marker {} in the database container",
                                        kBackupMarkerPath));
    }
    Expected<ClaimOutcome> again = tryClaim(ops, ctx, owner);
    if (!again) return again.error();
    if (again->claimed) return Error();
    first = std::move(again);
  }
  return errorf(
      "another backup of {} is already running ({}), as the marker {} in the "
      "database container says; if that run is gone, remove the marker: {}",
      deploymentLabel(backend, target), describeBackupOwner(first->holder),
      kBackupMarkerPath, clearingCommand(backend, target));
}

void releaseBackupMarker(KorvalenOps& ops, const CleanupGuard& cleanup,
                         const BackupOwner& owner) {
  if (Error err =
          removeIfHolding(ops, cleanup.context(),
                          cleanup.timings().cleanupCallLimit, owner.text())) {
    log::warn(fmt::format("Failed to remove the backup marker {}: {}",
                          kBackupMarkerPath, err.message()));
  }
}

}  // namespace korvalen
