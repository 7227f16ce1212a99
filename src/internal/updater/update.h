// Checking for and installing a release of this tool.
#pragma once

#include <functional>
#include <string>

#include "core/context.h"
#include "core/error.h"
#include "updater/release.h"
#include "updater/updater_settings.h"

namespace korvalen::updater {

// Asked (from version, to version) before anything is downloaded; false
// cancels the update.
using ConfirmFunction =
    std::function<Expected<bool>(const std::string&, const std::string&)>;

// Whether a release other than the running one is there to install. A
// development build is refused without any request; the other refusals do
// not apply to a check. An empty targetVersion means the latest release,
// which is offered only when newer; a chosen release is offered unless it
// is the running version exactly, so older ones too.
Expected<UpdateResult> check(const Context& ctx,
                             const UpdaterSettings& settings,
                             const std::string& binaryName,
                             const std::string& currentVersion,
                             const std::string& targetVersion);

// Installs the release in place of the running executable: refuses where
// that would be wrong (without any request), finds the release and this
// platform's file, asks `confirm` when given, and replaces the executable
// with the file verified against the release's SHA256SUMS.
Expected<UpdateResult> update(const Context& ctx,
                              const UpdaterSettings& settings,
                              const std::string& binaryName,
                              const std::string& currentVersion,
                              const std::string& targetVersion,
                              const ConfirmFunction& confirm);

// Downloads the asset and replaces the executable with it when it matches
// the digest (hexadecimal).
Error applyUpdate(const Context& ctx, const UpdaterSettings& settings,
                  const Asset& asset, const std::string& digestHex,
                  const std::string& executablePath);

}  // namespace korvalen::updater
