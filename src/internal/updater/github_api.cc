/*
 * Fetches release metadata from the GitHub REST API. resolveRelease asks for the latest release
 * when no version is given; otherwise it checks the tag and looks it up. Both lookups go through
 * fetchRelease, which calls doJSON and decodes the result with releaseFromJson. doJSON sends the
 * versioned Accept headers and any token from GITHUB_TOKEN or GH_TOKEN. It turns rate limits, 404,
 * other non-200 statuses and unparsable bodies into errors.
 */
#include "updater/github_api.h"

#include "core/quoted_text.h"
#include "updater/semver.h"

namespace korvalen::updater {
namespace {

// Release objects are a few kilobytes; this bounds a misbehaving server.
constexpr std::size_t kMaxJsonBytes = 16 * 1024 * 1024;

Expected<Release> fetchRelease(const Context& ctx,
                               const UpdaterSettings& settings,
                               const std::string& url) {
  Expected<nlohmann::json> json = doJSON(ctx, settings, url);
  if (!json) return json.error();
  Expected<Release> release = releaseFromJson(*json);
  if (!release) {
    return wrapError(release.error(), "decode GitHub API response");
  }
  return release;
}

}  // namespace

// GITHUB_TOKEN wins over GH_TOKEN, and an empty value counts as unset. Without an environment
// getter, no token is sent.
std::string authToken(const UpdaterSettings& settings) {
  if (!settings.environment) return "";
  for (const char* variable : {"GITHUB_TOKEN", "GH_TOKEN"}) {
    std::string token = settings.environment(variable);
    if (!token.empty()) return token;
  }
  return "";
}

Error checkRateLimit(const UpdaterSettings& settings,
                     const HttpResponse& response) {
  // Only 403 and 429 are examined. A remaining count of exactly "0" means the rate limit was hit;
  // any other 403 or 429 is reported as forbidden.
  if (response.status != 403 && response.status != 429) return Error();
  if (response.header("x-ratelimit-remaining") == "0") {
    // When a token was already sent, advice to set one would not help, so a different message is
    // given.
    if (!authToken(settings).empty()) {
      return makeError(
          "GitHub API rate limit exceeded even with a token; try again later");
    }
    return makeError(
        "GitHub API rate limit exceeded; set GITHUB_TOKEN (or GH_TOKEN) to "
        "raise the limit");
  }
  return errorf("GitHub API request forbidden (HTTP {})", response.status);
}

Expected<nlohmann::json> doJSON(const Context& ctx,
                                const UpdaterSettings& settings,
                                const std::string& url) {
  HttpRequest request;
  request.url = url;
  request.headers = {"Accept: application/vnd.github+json",
                     "X-GitHub-Api-Version: 2022-11-28"};
  request.bearerToken = authToken(settings);
  request.maxBodyBytes = kMaxJsonBytes;
  Expected<HttpResponse> response = httpGet(ctx, settings, request);
  if (!response) {
    return wrapError(response.error(), "reach GitHub release source");
  }
  // The rate-limit check runs before the 404 and status checks, so a 403 or 429 gets its specific
  // message.
  if (Error err = checkRateLimit(settings, *response)) return err;
  if (response->status == 404) {
    return makeError("release not found (HTTP 404)");
  }
  if (response->status != 200) {
    return errorf("GitHub API returned HTTP {}", response->status);
  }
  // Parsing without exceptions yields a discarded value on bad input instead of throwing.
  nlohmann::json json = nlohmann::json::parse(response->body, nullptr,
                                              /*allow_exceptions=*/false);
  if (json.is_discarded()) {
    return wrapError(makeError("invalid JSON"), "decode GitHub API response");
  }
  return json;
}

Expected<Release> latestRelease(const Context& ctx,
                                const UpdaterSettings& settings) {
  return fetchRelease(
      ctx, settings,
      fmt::format("{}/repos/{}/{}/releases/latest", settings.apiBaseUrl,
                  kReleaseOwner, kReleaseRepository));
}

Expected<Release> releaseByTag(const Context& ctx,
                               const UpdaterSettings& settings,
                               const std::string& tag) {
  Expected<Release> release = fetchRelease(
      ctx, settings,
      fmt::format("{}/repos/{}/{}/releases/tags/{}", settings.apiBaseUrl,
                  kReleaseOwner, kReleaseRepository, tag));
  if (!release) return wrapError(release.error(), "look up release " + tag);
  return release;
}

Expected<Release> resolveRelease(const Context& ctx,
                                 const UpdaterSettings& settings,
                                 const std::string& targetVersion) {
  if (targetVersion.empty()) return latestRelease(ctx, settings);
  // An invalid tag is rejected before any request is made, so it is never placed into the URL.
  if (!isValidVersion(targetVersion)) {
    return errorf(
        "invalid target version {}: expected a semver tag like v1.7.2",
        quoteText(targetVersion));
  }
  return releaseByTag(ctx, settings, targetVersion);
}

}  // namespace korvalen::updater
