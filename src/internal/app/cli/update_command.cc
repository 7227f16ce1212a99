/*
 * Registers the `update` command and runs it. Flags fill a shared UpdateRequest; the action stamps
 * the running build's revision into it and calls runUpdate. runUpdate rejects --check combined
 * with --yes, then, under a signal scope, either checks for a release or installs one, asking for
 * confirmation through updater::proceed. Results become info log lines or errors, and a failure
 * that happens after a stop signal is reported as an interruption.
 */
#include "cli/update_command.h"

#include <memory>

#include "config/build_info.h"
#include "core/context.h"
#include "core/log.h"
#include "core/signals.h"
#include "updater/confirmation.h"
#include "updater/update.h"

namespace korvalen::cli {
namespace {

std::string longHelp(const std::string& binaryName) {
  return "Download and install the latest release of " + binaryName +
         " in place of the running binary.\n"
         "Use --check to see whether an update is available without "
         "installing it.";
}

// Binds the flags straight into the request fields, so parsing the command line fills the request
// that the action later reads.
void addUpdateFlags(CLI::App& update, UpdateRequest& request) {
  update.add_flag(
      "--check", request.checkOnly,
      "Report whether an update is available without installing it");
  update.add_flag(
      "-y,--yes", request.assumeYes,
      "Skip the confirmation prompt (required for non-interactive use)");
  update.add_option(
      "--version", request.targetVersion,
      "Install a specific release version (e.g. v1.7.2) instead of the latest");
}

// Check mode never fails on a result: a refusal is logged as info and the command still succeeds.
// Any action other than Available or Refused is reported as up to date.
Error reportCheck(const updater::UpdateResult& result) {
  switch (result.action) {
    case updater::Action::Available:
      log::info("update available: " + result.fromVersion + " \u2192 " +
                result.toVersion + " (" + result.detailsUrl + ")");
      break;
    case updater::Action::Refused:
      log::info("update check: " + result.refusedReason);
      break;
    default:
      log::info("already up to date (" + result.fromVersion + ")");
      break;
  }
  return Error();
}

// A refusal whose reason is exactly "update cancelled" ends successfully; any other refusal
// becomes an error carrying its reason.
Error reportUpdate(const updater::UpdateResult& result) {
  switch (result.action) {
    case updater::Action::Refused:
      if (result.refusedReason == "update cancelled") {
        log::info("update cancelled");
        return Error();
      }
      return makeError(result.refusedReason);
    case updater::Action::Updated:
      log::info("updated " + result.fromVersion + " \u2192 " +
                result.toVersion);
      return Error();
    default:
      log::info("already up to date (" + result.fromVersion + ")");
      return Error();
  }
}

// A failure after a stop signal is reported as the interruption it is.
Error interruptedOr(const Context& ctx, const Error& failure) {
  // Only a done context changes the message, so an ordinary failure keeps its own text.
  if (!ctx.done()) return failure;
  return wrapError(failure, "update interrupted");
}

}  // namespace

Error runUpdate(const UpdateRequest& request,
                const updater::UpdaterSettings& settings) {
  if (request.checkOnly && request.assumeYes) {
    return makeError("--check and --yes cannot be used together");
  }
  // A stop signal cancels the update's requests at once instead of
  // waiting for the server; it stops an install up to the moment the
  // executable is replaced, never after. Signals go to this scope while it
  // lives, so the command's own context stays live and a completed update
  // is reported as completed.
  SignalScope signals(interruptionContext());
  const Context& ctx = signals.context();
  if (request.checkOnly) {
    Expected<updater::UpdateResult> result =
        updater::check(ctx, settings, request.binaryName,
                       request.currentVersion, request.targetVersion);
    if (!result) return interruptedOr(ctx, result.error());
    return reportCheck(*result);
  }
  // The confirmation callback captures this copy of the flag by value, and ctx and settings by
  // reference; all three outlive the update call.
  const bool assumeYes = request.assumeYes;
  Expected<updater::UpdateResult> result = updater::update(
      ctx, settings, request.binaryName, request.currentVersion,
      request.targetVersion,
      [&ctx, &settings, assumeYes](const std::string& from,
                                   const std::string& to) {
        return updater::proceed(ctx, settings, assumeYes, from, to);
      });
  if (!result) return interruptedOr(ctx, result.error());
  return reportUpdate(*result);
}

void attachUpdateCommand(CommandTree& tree, const std::string& binaryName,
                         updater::UpdaterSettings settings) {
  CLI::App& update = tree.addCommand(tree.root(), "update",
                                     "Update this binary to the latest release",
                                     longHelp(binaryName));
  // Shared so the flag bindings and the action lambda refer to the same request after this
  // function returns.
  auto request = std::make_shared<UpdateRequest>();
  request->binaryName = binaryName;
  addUpdateFlags(update, *request);
  tree.setAction(
      update,
      [request, settings = std::move(settings)]() -> Error {
        // The revision is read each time the action runs, not when the command is attached.
        request->currentVersion = buildRevision();
        return runUpdate(*request, settings);
      },
      UsageOnFailure::Hide);
}

}  // namespace korvalen::cli
