#include "updater/http_client.h"

#include <curl/curl.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "core/ascii_case.h"
#include "core/text_trim.h"

namespace korvalen::updater {
namespace {

struct CurlHandleFree {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct CurlListFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct CurlUrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// libcurl's global state is set up once and kept for the process.
Error initialiseCurl() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (result != CURLE_OK) {
    return errorf("initialise libcurl: {}", curl_easy_strerror(result));
  }
  return Error();
}

// What the callbacks of one transfer share.
struct Transfer {
  const Context* ctx = nullptr;
  std::size_t maxBodyBytes = 0;
  bool bodyTooLarge = false;
  HttpResponse response;
};

std::size_t collectBody(char* data, std::size_t size, std::size_t count,
                        void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  if (transfer->response.body.size() + bytes > transfer->maxBodyBytes) {
    transfer->bodyTooLarge = true;
    return 0;  // aborts the transfer
  }
  transfer->response.body.append(data, bytes);
  return bytes;
}

std::size_t collectHeader(char* data, std::size_t size, std::size_t count,
                          void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  // Every response of a redirect chain starts with its status line; only
  // the last response's headers count.
  if (line.starts_with("HTTP/")) {
    transfer->response.headers.clear();
    return line.size();
  }
  const std::size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    transfer->response.headers[asciiLower(trimSpace(line.substr(0, colon)))] =
        trimSpace(line.substr(colon + 1));
  }
  return line.size();
}

int checkCancelled(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* transfer = static_cast<Transfer*>(user);
  return transfer->ctx->done() ? 1 : 0;
}

bool isLoopbackHost(std::string host) {
  host = asciiLower(host);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  if (host == "localhost" || host == "::1") return true;
  // 127.0.0.0/8 in dotted form.
  if (!host.starts_with("127.")) return false;
  return std::all_of(host.begin(), host.end(),
                     [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
}

bool fileExists(const std::string& path) {
  struct stat info {};
  return !path.empty() && ::stat(path.c_str(), &info) == 0;
}

// The milliseconds that the request may take: the limit, or less when the
// caller's deadline comes sooner.
long requestMilliseconds(const Context& ctx, Duration limit) {
  Duration allowed = limit;
  if (std::optional<Duration> remaining = ctx.remaining()) {
    allowed = std::min(allowed, *remaining);
  }
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(allowed).count();
  return static_cast<long>(std::max<long long>(ms, 1));
}

Error transportError(const Context& ctx, const HttpRequest& request,
                     const Transfer& transfer, CURLcode code,
                     const char* details, Duration limit) {
  if (ctx.done()) return wrapError(ctx.err(), "GET " + request.url);
  if (transfer.bodyTooLarge) {
    return errorf("GET {}: response body exceeds {} bytes", request.url,
                  request.maxBodyBytes);
  }
  if (code == CURLE_OPERATION_TIMEDOUT) {
    return errorf("GET {}: timed out after {}", request.url,
                  formatDuration(limit));
  }
  return errorf("GET {}: {}", request.url,
                details[0] != '\0' ? details : curl_easy_strerror(code));
}

}  // namespace

std::string HttpResponse::header(const std::string& lowerCaseName) const {
  const auto found = headers.find(lowerCaseName);
  return found == headers.end() ? std::string() : found->second;
}

bool isLoopbackUrl(const std::string& url) {
  std::unique_ptr<CURLU, CurlUrlFree> parsed(curl_url());
  if (!parsed ||
      curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return false;
  }
  char* host = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) {
    return false;
  }
  const bool loopback = isLoopbackHost(host);
  curl_free(host);
  return loopback;
}

std::string fallbackCertificateBundle(const std::string& builtIn) {
  if (fileExists(builtIn)) return "";
  static constexpr const char* kKnownBundles[] = {
      "/etc/ssl/certs/ca-certificates.crt",  // Debian, Ubuntu
      "/etc/pki/tls/certs/ca-bundle.crt",    // RHEL, Fedora
      "/etc/ssl/ca-bundle.pem",              // SUSE
      "/etc/pki/tls/cacert.pem",
      "/etc/ssl/cert.pem",  // Alpine
  };
  for (const char* bundle : kKnownBundles) {
    if (fileExists(bundle)) return bundle;
  }
  return "";
}

Expected<HttpResponse> httpGet(const Context& ctx,
                               const UpdaterSettings& settings,
                               const HttpRequest& request) {
  if (Error err = initialiseCurl()) return err;
  if (Error err = ctx.err()) return wrapError(err, "GET " + request.url);
  std::unique_ptr<CURL, CurlHandleFree> handle(curl_easy_init());
  if (!handle) return makeError("create libcurl handle");
  CURL* curl = handle.get();

  std::unique_ptr<curl_slist, CurlListFree> headers;
  for (const std::string& header : request.headers) {
    curl_slist* extended = curl_slist_append(headers.get(), header.c_str());
    if (extended == nullptr) return makeError("build request headers");
    headers.release();
    headers.reset(extended);
  }

  Transfer transfer;
  transfer.ctx = &ctx;
  transfer.maxBodyBytes = request.maxBodyBytes;
  char details[CURL_ERROR_SIZE] = {};
  const char* protocols = isLoopbackUrl(request.url) ? "http,https" : "https";
  const curl_version_info_data* version = curl_version_info(CURLVERSION_NOW);
  const std::string bundle = fallbackCertificateBundle(
      version != nullptr && version->cainfo != nullptr ? version->cainfo : "");

  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  // GitHub answers requests without a user agent with 403.
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "korvalen-collect");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS,
                   requestMilliseconds(ctx, settings.requestLimit));
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, details);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collectBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collectHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, checkCancelled);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
  if (!bundle.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, bundle.c_str());

  const CURLcode code = curl_easy_perform(curl);
  if (code != CURLE_OK) {
    return transportError(ctx, request, transfer, code, details,
                          settings.requestLimit);
  }
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &transfer.response.status);
  return std::move(transfer.response);
}

}  // namespace korvalen::updater
