#include "cli/update_command.h"

#include <memory>

#include "config/build_info.h"

namespace korvalen::cli {
namespace {

std::string longHelp(const std::string& binaryName) {
  return "Download and install the latest release of " + binaryName +
         " in place of the running binary.\n"
         "Use --check to see whether an update is available without "
         "installing it.";
}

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

}  // namespace

Error runUpdate(const UpdateRequest& request) {
  if (request.checkOnly && request.assumeYes) {
    return makeError("--check and --yes cannot be used together");
  }
  return makeError("self-update is not available in this build yet");
}

void attachUpdateCommand(CommandTree& tree, const std::string& binaryName) {
  CLI::App& update = tree.addCommand(tree.root(), "update",
                                     "Update this binary to the latest release",
                                     longHelp(binaryName));
  auto request = std::make_shared<UpdateRequest>();
  request->binaryName = binaryName;
  addUpdateFlags(update, *request);
  tree.setAction(
      update,
      [request]() -> Error {
        request->currentVersion = buildRevision();
        return runUpdate(*request);
      },
      UsageOnFailure::Hide);
}

}  // namespace korvalen::cli
