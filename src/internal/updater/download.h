// Downloading a release file, bounded by the size the release lists.
#pragma once

#include <cstdint>
#include <string>

#include "core/context.h"
#include "core/error.h"
#include "updater/http_client.h"
#include "updater/release.h"
#include "updater/updater_settings.h"

namespace korvalen::updater {

// How far a file may outgrow the size its release lists.
inline constexpr std::uint64_t kDownloadMargin = 64 * 1024;

// The most bytes taken for the asset: its listed size plus the margin, and
// never more than settings.maxDownloadBytes (a listed size above that is
// an error).
Expected<std::uint64_t> downloadLimit(const UpdaterSettings& settings,
                                      const Asset& asset);

// The whole file in memory, at most `cap` bytes (and the limit above);
// for small files such as the checksum list. The token goes with the
// request only to the API's own origin. A status other than 200 fails.
Expected<std::string> downloadAsset(const Context& ctx,
                                    const UpdaterSettings& settings,
                                    const Asset& asset, std::uint64_t cap);

// As downloadAsset, but the body goes to `sink` as it arrives.
Error downloadAssetInto(const Context& ctx, const UpdaterSettings& settings,
                        const Asset& asset, const BodySink& sink);

}  // namespace korvalen::updater
