/*
 * Performs one GET over libcurl and follows redirects itself, so each address of a chain is judged
 * on its own. httpGet and httpGetInto both build a short-lived RedirectingGet. Its get() creates
 * one easy handle and one multi handle, then loops over the addresses: allowedScheme decides which
 * protocol each may use, configure gives it fresh headers and the time left, and perform runs it
 * while watching the context's cancel descriptor. The header and body callbacks share one Exchange
 * per address, which records the status, the headers, size overruns and sink errors for
 * transportError to turn into messages.
 */
#include "updater/http_client.h"

#include <curl/curl.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <mutex>
#include <optional>

#include "core/ascii_case.h"
#include "core/text_trim.h"

namespace korvalen::updater {
namespace {

// The redirect counter in get() starts at 0, so ten redirects are followed (eleven requests) and
// an eleventh redirect answer fails the request.
constexpr int kMaxRedirects = 10;
// How long one wait for the connection may last before the loop looks at
// the context again; a cancellation itself wakes the wait at once.
constexpr int kPollMilliseconds = 1000;

// These deleters let unique_ptr release libcurl objects on every early return in this file.
struct CurlHandleFree {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct CurlMultiFree {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct CurlListFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct CurlUrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// libcurl's global state is set up once and kept for the process.
Error initialiseCurl() {
  // call_once makes concurrent first callers wait for the one init; the result is kept, so a
  // failed init fails every later request with the same message and is never retried.
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (result != CURLE_OK) {
    return errorf("initialise libcurl: {}", curl_easy_strerror(result));
  }
  return Error();
}

// Only these five statuses are redirects here; 300, 304 and the rest are returned to the caller as
// ordinary responses.
bool isRedirectStatus(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 ||
         status == 308;
}

// What the callbacks of one exchange (one address of a redirect chain)
// share.
struct Exchange {
  const BodySink* sink = nullptr;
  // Zero, the default, lets no body byte through: any non-empty body or non-zero Content-Length
  // fails.
  std::uint64_t maxBodyBytes = 0;
  // Counts every byte, dropped ones included, so even a redirect's body is held to the limit.
  std::uint64_t received = 0;
  // Set by takeHeader from Content-Length; transportError reports it before bodyTooLarge.
  std::optional<std::uint64_t> announcedTooLarge;
  bool bodyTooLarge = false;
  // The sink's own error, reported in place of the generic write error libcurl gives when takeBody
  // returns 0.
  Error sinkError;
  // takeHeader fills the status from the status line, but get() overwrites it from
  // CURLINFO_RESPONSE_CODE after the transfer.
  HttpResponse response;

  // The body of a redirect, and with a sink that of any answer but 200,
  // is of no use to the caller.
  bool keepsBody() const {
    // Header names are stored in lower case, hence "location". A 3xx without Location keeps its
    // body because it becomes the final response.
    if (isRedirectStatus(response.status) &&
        !response.header("location").empty()) {
      return false;
    }
    return sink == nullptr || response.status == 200;
  }
};

// Returning fewer bytes than given makes libcurl abort with a write error; the flags set here tell
// transportError why. Example: limit 1000 and chunks of 600 and 600: the second chunk makes
// received 1200, so the transfer aborts, though the first 600 bytes were already appended.
std::size_t takeBody(char* data, std::size_t size, std::size_t count,
                     void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const std::size_t bytes = size * count;
  exchange->received += bytes;
  if (exchange->received > exchange->maxBodyBytes) {
    exchange->bodyTooLarge = true;
    return 0;  // aborts the transfer
  }
  // Bytes that are not kept were still counted above.
  if (!exchange->keepsBody()) return bytes;
  if (exchange->sink == nullptr) {
    exchange->response.body.append(data, bytes);
    return bytes;
  }
  exchange->sinkError = (*exchange->sink)(std::string_view(data, bytes));
  return exchange->sinkError ? 0 : bytes;
}

// The whole text must be digits: "12a", "", "-1" and values past uint64 all give nullopt.
std::optional<std::uint64_t> parseCount(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// Called once per header line, CRLF included; returning line.size() continues, returning 0 aborts
// the transfer.
std::size_t takeHeader(char* data, std::size_t size, std::size_t count,
                       void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const std::string_view line(data, size * count);
  // "HTTP/1.1 200 OK" or "HTTP/2 200": the three characters after the first space are the status.
  // Clearing the headers drops those of an interim answer.
  if (line.starts_with("HTTP/")) {
    // An interim answer (100 Continue) is followed by the real one.
    exchange->response.headers.clear();
    const std::size_t space = line.find(' ');
    if (space != std::string_view::npos) {
      const std::string status = trimSpace(line.substr(space + 1, 3));
      // An unreadable status becomes 0 here.
      exchange->response.status =
          static_cast<long>(parseCount(status).value_or(0));
    }
    return line.size();
  }
  const std::size_t colon = line.find(':');
  // The blank line ending the headers, and any other line without a colon, is not stored.
  if (colon == std::string_view::npos) return line.size();
  const std::string name = asciiLower(trimSpace(line.substr(0, colon)));
  const std::string value = trimSpace(line.substr(colon + 1));
  if (name == "content-length") {
    const std::optional<std::uint64_t> length = parseCount(value);
    // Example: limit 1000 and "Content-Length: 5000" gives "announced length of 5000 bytes exceeds
    // 1000 bytes" without reading the body.
    if (length && *length > exchange->maxBodyBytes) {
      // Refused before a byte of the body is taken.
      exchange->announcedTooLarge = *length;
      return 0;
    }
  }
  // A repeated header replaces the earlier value.
  exchange->response.headers[name] = value;
  return line.size();
}

// Takes the host as urlParts gives it: "[::1]" loses its brackets. A host starting "127." counts
// only if the rest is digits and dots, so "127.0.0.1.example.com" is rejected.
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

struct UrlParts {
  std::string scheme;
  std::string host;
  std::string port;
};

std::optional<UrlParts> urlParts(const std::string& url) {
  std::unique_ptr<CURLU, CurlUrlFree> parsed(curl_url());
  if (!parsed ||
      curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  UrlParts parts;
  const std::pair<CURLUPart, std::string*> wanted[] = {
      {CURLUPART_SCHEME, &parts.scheme},
      {CURLUPART_HOST, &parts.host},
      {CURLUPART_PORT, &parts.port}};
  for (const auto& [part, target] : wanted) {
    char* text = nullptr;
    if (curl_url_get(parsed.get(), part, &text, CURLU_DEFAULT_PORT) !=
        CURLUE_OK) {
      return std::nullopt;
    }
    *target = asciiLower(text);
    curl_free(text);
  }
  return parts;
}

// An empty path is false without a stat call, which covers libcurl reporting no built-in bundle.
bool fileExists(const std::string& path) {
  struct stat info {};
  return !path.empty() && ::stat(path.c_str(), &info) == 0;
}

// Plain http stays on the machine: it is spoken only to a loopback address,
// and only in a chain that started on loopback. The scheme to allow.
Expected<std::string> allowedScheme(const std::string& url,
                                    bool startedOnLoopback) {
  // An unparseable URL fails before its scheme is looked at.
  const std::optional<UrlParts> parts = urlParts(url);
  if (!parts) return makeError("not a valid URL");
  // https is allowed to any host.
  if (parts->scheme == "https") return parts->scheme;
  // Both conditions are needed: a chain that began off loopback cannot switch to http by being
  // redirected to loopback.
  if (parts->scheme == "http" && startedOnLoopback &&
      isLoopbackHost(parts->host)) {
    return parts->scheme;
  }
  // Any other scheme or host gives, for example, "ftp is not spoken to example.org".
  return errorf("{} is not spoken to {}", parts->scheme, parts->host);
}

// The milliseconds left of the request, at least one.
long millisecondsUntil(Clock::time_point deadline) {
  // Rounded up, so 250.3 ms left gives 251. A passed deadline gives 1 rather than 0, since a
  // CURLOPT_TIMEOUT_MS of 0 means no timeout at all.
  const auto ms =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now())
          .count();
  return static_cast<long>(std::max<long long>(ms, 1));
}

// The same handle serves every address of a chain, so a connection to a
// host that comes back is reused.
class RedirectingGet {
 public:
  // Holds references only, so it must not outlive ctx, settings, request or sink; httpGet and
  // httpGetInto use it as a temporary.
  RedirectingGet(const Context& ctx, const UpdaterSettings& settings,
                 const HttpRequest& request, const BodySink* sink)
      : ctx_(ctx), settings_(settings), request_(request), sink_(sink) {}

  Expected<HttpResponse> get();

 private:
  Error transportError(const Exchange& exchange, CURLcode code) const;
  Error configure(const std::string& url, Exchange& exchange,
                  Clock::time_point deadline);
  // Runs the configured transfer; CURLE_ABORTED_BY_CALLBACK when the
  // context ended it.
  Expected<CURLcode> perform();

  const Context& ctx_;
  const UpdaterSettings& settings_;
  const HttpRequest& request_;
  const BodySink* sink_;
  // The same handle is set up again for each address and reused.
  std::unique_ptr<CURL, CurlHandleFree> handle_;
  // The multi handle exists so the wait can also watch the cancel descriptor.
  std::unique_ptr<CURLM, CurlMultiFree> multi_;
  // Kept as a member because libcurl reads the header list during the transfer, so it must outlive
  // perform().
  std::unique_ptr<curl_slist, CurlListFree> headers_;
  std::string bundle_;
  // libcurl's error text buffer; configure clears it per address so an earlier address's text is
  // not reported.
  char details_[CURL_ERROR_SIZE] = {};
};

// The checks run in order because several causes reach here with the same code: a cancelled
// context, a sink error and both size limits all show up as aborted transfers. The message always
// names request_.url, the first address, never a redirect target.
Error RedirectingGet::transportError(const Exchange& exchange,
                                     CURLcode code) const {
  const std::string& url = request_.url;
  if (ctx_.done()) return wrapError(ctx_.err(), "GET " + url);
  if (exchange.sinkError) return wrapError(exchange.sinkError, "GET " + url);
  const std::string reason =
      request_.limitReason.empty() ? "" : " (" + request_.limitReason + ")";
  if (exchange.announcedTooLarge) {
    return errorf("GET {}: announced length of {} bytes exceeds {} bytes{}",
                  url, *exchange.announcedTooLarge, request_.maxBodyBytes,
                  reason);
  }
  if (exchange.bodyTooLarge) {
    return errorf("GET {}: response body exceeds {} bytes{}", url,
                  request_.maxBodyBytes, reason);
  }
  if (code == CURLE_OPERATION_TIMEDOUT) {
    return errorf("GET {}: timed out after {}", url,
                  formatDuration(settings_.requestLimit));
  }
  return errorf("GET {}: {}", url,
                details_[0] != '\0' ? details_ : curl_easy_strerror(code));
}

// The header list is rebuilt for each address because the Authorization line depends on it: the
// token goes only to the origin of apiBaseUrl, so a redirect to another host carries the other
// headers without it.
Error RedirectingGet::configure(const std::string& url, Exchange& exchange,
                                Clock::time_point deadline) {
  CURL* curl = handle_.get();
  std::vector<std::string> lines = request_.headers;
  if (!request_.bearerToken.empty() && sameOrigin(url, settings_.apiBaseUrl)) {
    lines.push_back("Authorization: Bearer " + request_.bearerToken);
  }
  std::unique_ptr<curl_slist, CurlListFree> list;
  for (const std::string& line : lines) {
    // curl_slist_append returns the new head, or null leaving the old list intact. release then
    // reset moves ownership to the new head without freeing nodes it still links; on failure
    // `list` still owns and frees the old nodes.
    curl_slist* extended = curl_slist_append(list.get(), line.c_str());
    if (extended == nullptr) return makeError("build request headers");
    list.release();
    list.reset(extended);
  }
  // Replacing headers_ frees the previous address's list, which its finished transfer no longer
  // needs.
  headers_ = std::move(list);
  details_[0] = '\0';
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers_.get());
  // Each address gets only the time left to the shared deadline, so the whole chain stays within
  // one limit.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, millisecondsUntil(deadline));
  // Both callbacks see this address's Exchange, which lives in get()'s loop body until perform()
  // has returned.
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &exchange);
  return Error();
}

Expected<CURLcode> RedirectingGet::perform() {
  CURLM* multi = multi_.get();
  // Without the multi interface the wait could not also wake on the cancel descriptor.
  if (curl_multi_add_handle(multi, handle_.get()) != CURLM_OK) {
    return makeError("start libcurl transfer");
  }
  // Removing the handle on every return lets the next address add it again.
  struct Detach {
    CURLM* multi;
    CURL* handle;
    ~Detach() { curl_multi_remove_handle(multi, handle); }
  } detach{multi, handle_.get()};

  curl_waitfd cancelled{ctx_.cancelFd(), CURL_WAIT_POLLIN, 0};
  for (;;) {
    int running = 0;
    const CURLMcode step = curl_multi_perform(multi, &running);
    if (step != CURLM_OK) {
      return errorf("run libcurl transfer: {}", curl_multi_strerror(step));
    }
    if (running == 0) break;
    // The context is checked before and after each wait, so a cancellation during the wait is
    // acted on at once; the code sends transportError to its context branch.
    if (ctx_.done()) return CURLE_ABORTED_BY_CALLBACK;
    const CURLMcode wait =
        curl_multi_poll(multi, &cancelled, 1, kPollMilliseconds, nullptr);
    if (wait != CURLM_OK) {
      return errorf("wait for libcurl transfer: {}", curl_multi_strerror(wait));
    }
    if (ctx_.done()) return CURLE_ABORTED_BY_CALLBACK;
  }
  int left = 0;
  // Once nothing is running, the DONE message carries the transfer's own CURLcode.
  while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
    if (message->msg == CURLMSG_DONE) return message->data.result;
  }
  return makeError("libcurl transfer ended without a result");
}

Expected<HttpResponse> RedirectingGet::get() {
  if (Error err = initialiseCurl()) return err;
  // A context already ended fails here, before any handle exists, so nothing is sent.
  if (Error err = ctx_.err()) return wrapError(err, "GET " + request_.url);
  handle_.reset(curl_easy_init());
  multi_.reset(curl_multi_init());
  if (!handle_ || !multi_) return makeError("create libcurl handle");
  CURL* curl = handle_.get();

  // The deadline is the smaller of requestLimit and the context's remaining time: a 30 s limit
  // with 5 s left gives 5 s.
  Duration allowed = settings_.requestLimit;
  if (std::optional<Duration> remaining = ctx_.remaining()) {
    allowed = std::min(allowed, *remaining);
  }
  const Clock::time_point deadline = Clock::now() + allowed;
  const curl_version_info_data* version = curl_version_info(CURLVERSION_NOW);
  // When libcurl's compiled-in bundle exists, the result is empty and CURLOPT_CAINFO is left
  // alone; otherwise the first known system bundle is used.
  bundle_ = fallbackCertificateBundle(
      version != nullptr && version->cainfo != nullptr ? version->cainfo : "");

  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  // Redirects are followed below, where each address is judged.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  // GitHub answers requests without a user agent with 403.
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "korvalen-collect");
  // Keeps libcurl from using signals for its timeouts, which matters in a threaded process.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, details_);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, takeBody);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, takeHeader);
  if (!bundle_.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, bundle_.c_str());

  // Decided once from the first address and applied to every redirect.
  const bool startedOnLoopback = isLoopbackUrl(request_.url);
  std::string url = request_.url;
  for (int redirects = 0;; redirects++) {
    Expected<std::string> scheme = allowedScheme(url, startedOnLoopback);
    if (!scheme) {
      // A redirect's address may carry a signed query: it is not repeated.
      return wrapError(scheme.error(),
                       redirects == 0
                           ? "GET " + request_.url
                           : "GET " + request_.url + ": redirect refused");
    }
    // Checked per address so a chain that has used up its time starts no new exchange.
    if (Clock::now() >= deadline) {
      return errorf("GET {}: timed out after {}", request_.url,
                    formatDuration(settings_.requestLimit));
    }
    // libcurl itself is then allowed only the one protocol allowedScheme accepted for this
    // address.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, scheme->c_str());
    // A fresh Exchange per address, so headers, counts and flags never carry over.
    Exchange exchange;
    exchange.sink = sink_;
    exchange.maxBodyBytes = request_.maxBodyBytes;
    if (Error err = configure(url, exchange, deadline)) return err;
    Expected<CURLcode> code = perform();
    if (!code) return wrapError(code.error(), "GET " + request_.url);
    if (*code != CURLE_OK) return transportError(exchange, *code);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &exchange.response.status);

    char* next = nullptr;
    // libcurl fills REDIRECT_URL with the Location resolved against the current address even
    // though it follows nothing itself.
    curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &next);
    if (!isRedirectStatus(exchange.response.status) || next == nullptr) {
      return std::move(exchange.response);
    }
    if (redirects == kMaxRedirects) {
      return errorf("GET {}: more than {} redirects", request_.url,
                    kMaxRedirects);
    }
    // `next` points into the handle's memory, so it is copied before the handle is set up again.
    url = next;
  }
}

}  // namespace

// Keys are stored lower-cased, so a mixed-case name such as "Location" never matches.
std::string HttpResponse::header(const std::string& lowerCaseName) const {
  const auto found = headers.find(lowerCaseName);
  return found == headers.end() ? std::string() : found->second;
}

// An unparseable URL is not loopback.
bool isLoopbackUrl(const std::string& url) {
  const std::optional<UrlParts> parts = urlParts(url);
  return parts && isLoopbackHost(parts->host);
}

bool sameOrigin(const std::string& a, const std::string& b) {
  const std::optional<UrlParts> first = urlParts(a);
  const std::optional<UrlParts> second = urlParts(b);
  return first && second && first->scheme == second->scheme &&
         first->host == second->host && first->port == second->port;
}

std::string fallbackCertificateBundle(const std::string& builtIn) {
  // An empty result tells get() to keep libcurl's own bundle.
  if (fileExists(builtIn)) return "";
  static constexpr const char* kKnownBundles[] = {
      "/etc/ssl/certs/ca-certificates.crt",  // Debian, Ubuntu
      "/etc/pki/tls/certs/ca-bundle.crt",    // RHEL, Fedora
      "/etc/ssl/ca-bundle.pem",              // SUSE
      "/etc/pki/tls/cacert.pem",
      "/etc/ssl/cert.pem",  // Alpine
  };
  // The first existing path in the list wins.
  for (const char* bundle : kKnownBundles) {
    if (fileExists(bundle)) return bundle;
  }
  return "";
}

Expected<HttpResponse> httpGet(const Context& ctx,
                               const UpdaterSettings& settings,
                               const HttpRequest& request) {
  // A null sink keeps every kept body in HttpResponse::body.
  return RedirectingGet(ctx, settings, request, nullptr).get();
}

Expected<HttpResponse> httpGetInto(const Context& ctx,
                                   const UpdaterSettings& settings,
                                   const HttpRequest& request,
                                   const BodySink& sink) {
  // With a sink, takeBody passes only a 200's body to it.
  return RedirectingGet(ctx, settings, request, &sink).get();
}

}  // namespace korvalen::updater
