// The `update` command: replace this binary with a released version.
#pragma once

#include <string>

#include "cli/command_tree.h"
#include "updater/updater_settings.h"

namespace korvalen::cli {

struct UpdateRequest {
  std::string binaryName;
  std::string currentVersion;
  std::string targetVersion;  // empty: the latest release
  bool checkOnly = false;
  bool assumeYes = false;
};

// Checks or installs as the request says and logs the outcome; a refusal
// other than a declined confirmation fails with its reason.
Error runUpdate(const UpdateRequest& request,
                const updater::UpdaterSettings& settings);

void attachUpdateCommand(CommandTree& tree, const std::string& binaryName,
                         updater::UpdaterSettings settings);

}  // namespace korvalen::cli
