// Downloading a release file.
#pragma once

#include <string>

#include "core/context.h"
#include "core/error.h"
#include "updater/updater_settings.h"

namespace korvalen::updater {

// The largest release file accepted; the replacement holds it in memory.
inline constexpr std::size_t kMaxAssetBytes = 512 * 1024 * 1024;

// The whole file at url, read within the request limit; with the token as
// its only header when one is configured. A status other than 200 fails.
Expected<std::string> downloadAsset(const Context& ctx,
                                    const UpdaterSettings& settings,
                                    const std::string& url);

}  // namespace korvalen::updater
