// Looking releases up through the GitHub REST API.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

#include "core/context.h"
#include "core/error.h"
#include "updater/http_client.h"
#include "updater/release.h"
#include "updater/updater_settings.h"

namespace korvalen::updater {

// GITHUB_TOKEN, else GH_TOKEN; empty when neither is set.
std::string authToken(const UpdaterSettings& settings);

// Fails a 403 or 429 answer: with the rate-limit texts when
// X-RateLimit-Remaining is "0", else as forbidden. Other statuses pass.
Error checkRateLimit(const UpdaterSettings& settings,
                     const HttpResponse& response);

// One authenticated GET whose JSON body is returned.
Expected<nlohmann::json> doJSON(const Context& ctx,
                                const UpdaterSettings& settings,
                                const std::string& url);

Expected<Release> latestRelease(const Context& ctx,
                                const UpdaterSettings& settings);
Expected<Release> releaseByTag(const Context& ctx,
                               const UpdaterSettings& settings,
                               const std::string& tag);

// The latest release for an empty target, else the release tagged with the
// target, which must be a version such as v1.7.2.
Expected<Release> resolveRelease(const Context& ctx,
                                 const UpdaterSettings& settings,
                                 const std::string& targetVersion);

}  // namespace korvalen::updater
