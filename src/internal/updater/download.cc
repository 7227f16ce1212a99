#include "updater/download.h"

#include "updater/github_api.h"
#include "updater/http_client.h"

namespace korvalen::updater {

Expected<std::string> downloadAsset(const Context& ctx,
                                    const UpdaterSettings& settings,
                                    const std::string& url) {
  if (url.empty()) {
    return wrapError(makeError("empty download address"),
                     "build download request");
  }
  HttpRequest request{url, {}, kMaxAssetBytes};
  if (std::string token = authToken(settings); !token.empty()) {
    request.headers.push_back("Authorization: Bearer " + token);
  }
  Expected<HttpResponse> response = httpGet(ctx, settings, request);
  if (!response) return wrapError(response.error(), "download asset");
  if (response->status != 200) {
    return errorf("download asset: HTTP {}", response->status);
  }
  return std::move(response->body);
}

}  // namespace korvalen::updater
