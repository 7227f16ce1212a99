// The `update` command: replace this binary with a released version.
#pragma once

#include <string>

#include "cli/command_tree.h"

namespace korvalen::cli {

struct UpdateRequest {
  std::string binaryName;
  std::string currentVersion;
  std::string targetVersion;  // empty: the latest release
  bool checkOnly = false;
  bool assumeYes = false;
};

// Checks or installs as the request says. The release lookup and the
// installer plug in here.
Error runUpdate(const UpdateRequest& request);

void attachUpdateCommand(CommandTree& tree, const std::string& binaryName);

}  // namespace korvalen::cli
