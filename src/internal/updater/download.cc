/*
 * Downloads a release asset, either whole into memory or streamed into a sink. The body is bounded
 * by the asset's listed size plus kDownloadMargin and by settings.maxDownloadBytes; an in-memory
 * download is also bounded by the caller's cap. Both paths build the request in downloadRequest,
 * send it with httpGet or httpGetInto, and accept only HTTP 200.
 */
#include "updater/download.h"

#include <algorithm>

#include "updater/github_api.h"

namespace korvalen::updater {
namespace {

Expected<HttpRequest> downloadRequest(const UpdaterSettings& settings,
                                      const Asset& asset, std::uint64_t cap) {
  if (asset.browserDownloadUrl.empty()) {
    return wrapError(makeError("empty download address"),
                     "build download request");
  }
  Expected<std::uint64_t> limit = downloadLimit(settings, asset);
  if (!limit) return wrapError(limit.error(), "download asset");
  HttpRequest request;
  request.url = asset.browserDownloadUrl;
  request.bearerToken = authToken(settings);
  request.maxBodyBytes = std::min(*limit, cap);
  // The reason names the listed size only when that size plus the margin is the binding limit. For
  // example, size 1000 gives 66536; if the cap is smaller, the generic reason is used instead.
  const bool listedSizeBinds =
      asset.size >= 0 &&
      request.maxBodyBytes ==
          static_cast<std::uint64_t>(asset.size) + kDownloadMargin;
  request.limitReason =
      listedSizeBinds
          ? fmt::format("{} is listed at {} bytes", asset.name, asset.size)
          : "the most accepted for " + asset.name;
  return request;
}

Error checkDownloadStatus(const HttpResponse& response) {
  if (response.status != 200) {
    return errorf("download asset: HTTP {}", response.status);
  }
  return Error();
}

}  // namespace

Expected<std::uint64_t> downloadLimit(const UpdaterSettings& settings,
                                      const Asset& asset) {
  // A listed size of zero or below counts as 0, so the limit becomes kDownloadMargin alone, still
  // no more than maxDownloadBytes.
  const std::uint64_t listed =
      asset.size > 0 ? static_cast<std::uint64_t>(asset.size) : 0;
  if (listed > settings.maxDownloadBytes) {
    return errorf("{} is listed at {} bytes, more than the {} bytes allowed",
                  asset.name, listed, settings.maxDownloadBytes);
  }
  // std::min keeps a listed size just under maxDownloadBytes from getting a margin above it.
  return std::min(listed + kDownloadMargin, settings.maxDownloadBytes);
}

Expected<std::string> downloadAsset(const Context& ctx,
                                    const UpdaterSettings& settings,
                                    const Asset& asset, std::uint64_t cap) {
  Expected<HttpRequest> request = downloadRequest(settings, asset, cap);
  if (!request) return request.error();
  Expected<HttpResponse> response = httpGet(ctx, settings, *request);
  if (!response) return wrapError(response.error(), "download asset");
  if (Error err = checkDownloadStatus(*response)) return err;
  return std::move(response->body);
}

Error downloadAssetInto(const Context& ctx, const UpdaterSettings& settings,
                        const Asset& asset, const BodySink& sink) {
  // Streaming passes maxDownloadBytes as its cap, so only the listed size and the settings bound
  // it.
  Expected<HttpRequest> request =
      downloadRequest(settings, asset, settings.maxDownloadBytes);
  if (!request) return request.error();
  Expected<HttpResponse> response = httpGetInto(ctx, settings, *request, sink);
  if (!response) return wrapError(response.error(), "download asset");
  return checkDownloadStatus(*response);
}

}  // namespace korvalen::updater
