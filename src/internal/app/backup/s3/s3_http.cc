/*
 * Carries out one HTTP exchange with libcurl. The flow is: a one-time global init, then an easy
 * handle configured from the HttpExchange, then perform, which drives the handle through a multi
 * handle while watching the caller's context. A single Transfer record is shared by the four
 * libcurl callbacks. It collects the answer body under a size cap, collects the headers of the
 * final answer, and feeds and rewinds the upload body. After the transfer, libcurl's result code
 * is turned into the context's error, an oversize error, a deadline error or libcurl's own
 * message, checked in that order.
 */
#include "backup/s3/s3_http.h"

#include <curl/curl.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <memory>
#include <mutex>

#include "core/ascii_case.h"
#include "core/text_trim.h"

namespace korvalen::s3 {
namespace {

// How long one wait for the connection may last before the loop looks at
// the deadline again; a cancellation wakes the wait at once.
constexpr int kPollMilliseconds = 500;

// Deleters that let unique_ptr free libcurl objects on every return path.
struct CurlHandleFree {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct CurlMultiFree {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct CurlListFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// curl_global_init is not safe to call concurrently, so it runs once per process. Its result is
// kept so that every later exchange reports the same init failure.
Error initialiseCurl() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (result != CURLE_OK) {
    return errorf("initialise libcurl: {}", curl_easy_strerror(result));
  }
  return Error();
}

// The user pointer handed to every callback. body views the caller's request body and must stay
// valid until the exchange returns. sent counts how many of its bytes have already been handed to
// libcurl.
struct Transfer {
  HttpAnswer answer;
  std::size_t maxAnswerBytes = 0;
  bool answerTooLarge = false;
  std::string_view body;
  std::size_t sent = 0;
};

// Returning fewer bytes than offered makes libcurl stop with a write error; answerTooLarge lets
// exchangeHttp tell this stop apart from other failures. For example, with the default cap of
// 8,388,608 bytes, 8,388,000 bytes held and a chunk of 1,000 gives 8,389,000, which exceeds the
// cap, so the chunk is refused.
std::size_t takeBody(char* data, std::size_t size, std::size_t count,
                     void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  if (transfer->answer.body.size() + bytes > transfer->maxAnswerBytes) {
    transfer->answerTooLarge = true;
    return 0;  // aborts the transfer
  }
  transfer->answer.body.append(data, bytes);
  return bytes;
}

// Copies at most the room libcurl offers from where the last copy ended. Once sent reaches the
// body's size it returns 0, which libcurl takes as the end of the body.
std::size_t giveBody(char* buffer, std::size_t size, std::size_t count,
                     void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t room = size * count;
  const std::size_t left = transfer->body.size() - transfer->sent;
  const std::size_t bytes = std::min(room, left);
  std::copy_n(transfer->body.data() + transfer->sent, bytes, buffer);
  transfer->sent += bytes;
  return bytes;
}

// libcurl rewinds a body it must send again (a reused connection that the
// server had closed).
int seekBody(void* user, curl_off_t offset, int origin) {
  // Only absolute positions within the body are accepted; a position equal to the size is allowed
  // and leaves nothing left to send.
  auto* transfer = static_cast<Transfer*>(user);
  if (origin != SEEK_SET || offset < 0 ||
      static_cast<std::size_t>(offset) > transfer->body.size()) {
    return CURL_SEEKFUNC_FAIL;
  }
  transfer->sent = static_cast<std::size_t>(offset);
  return CURL_SEEKFUNC_OK;
}

// libcurl passes one line at a time, including status lines and the blank line that ends the
// headers. Lines without a colon are skipped. Names are lowercased and values trimmed, so a
// repeated header keeps its last value.
std::size_t takeHeader(char* data, std::size_t size, std::size_t count,
                       void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // An interim answer (100 Continue) is followed by the real one.
    transfer->answer.headers.clear();
    return line.size();
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return line.size();
  transfer->answer.headers[asciiLower(trimSpace(line.substr(0, colon)))] =
      trimSpace(line.substr(colon + 1));
  return line.size();
}

bool fileExists(const char* path) {
  struct stat info {};
  return ::stat(path, &info) == 0;
}

// A static executable built on one distribution may run on another, where
// libcurl's compiled-in bundle path does not exist.
const char* certificateBundle() {
  // nullptr means "leave libcurl's own setting": either its compiled-in bundle exists, or none of
  // the listed files does. Otherwise the first listed file found is used.
  const curl_version_info_data* version = curl_version_info(CURLVERSION_NOW);
  if (version != nullptr && version->cainfo != nullptr &&
      fileExists(version->cainfo)) {
    return nullptr;
  }
  static constexpr const char* kKnownBundles[] = {
      "/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt",
      "/etc/ssl/ca-bundle.pem", "/etc/pki/tls/cacert.pem", "/etc/ssl/cert.pem"};
  for (const char* bundle : kKnownBundles) {
    if (fileExists(bundle)) return bundle;
  }
  return nullptr;
}

// Uses the multi interface rather than curl_easy_perform so that the wait can include the
// context's cancel descriptor. Detach is declared after multi, so it is destroyed first and
// removes the easy handle before curl_multi_cleanup runs.
Expected<CURLcode> perform(const Context& ctx, CURL* handle) {
  std::unique_ptr<CURLM, CurlMultiFree> multi(curl_multi_init());
  if (!multi) return makeError("create libcurl handle");
  if (curl_multi_add_handle(multi.get(), handle) != CURLM_OK) {
    return makeError("start libcurl transfer");
  }
  struct Detach {
    CURLM* multi;
    CURL* handle;
    ~Detach() { curl_multi_remove_handle(multi, handle); }
  } detach{multi.get(), handle};

  // The cancel descriptor becoming readable wakes curl_multi_poll at once. Otherwise the wait ends
  // after at most kPollMilliseconds, so a passed deadline is noticed within that time.
  curl_waitfd cancelled{ctx.cancelFd(), CURL_WAIT_POLLIN, 0};
  for (;;) {
    int running = 0;
    const CURLMcode step = curl_multi_perform(multi.get(), &running);
    if (step != CURLM_OK) {
      return errorf("run libcurl transfer: {}", curl_multi_strerror(step));
    }
    if (running == 0) break;
    // The context is checked before and after each wait. The abort code is not CURLE_OK, which
    // sends exchangeHttp to its ctx.done() branch and its context error.
    if (ctx.done()) return CURLE_ABORTED_BY_CALLBACK;
    const CURLMcode wait =
        curl_multi_poll(multi.get(), &cancelled, 1, kPollMilliseconds, nullptr);
    if (wait != CURLM_OK) {
      return errorf("wait for libcurl transfer: {}", curl_multi_strerror(wait));
    }
    if (ctx.done()) return CURLE_ABORTED_BY_CALLBACK;
  }
  int left = 0;
  // The finished transfer's result code is carried by a CURLMSG_DONE message; other message kinds
  // are skipped.
  while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
    if (message->msg == CURLMSG_DONE) return message->data.result;
  }
  return makeError("libcurl transfer ended without a result");
}

}  // namespace

// The lookup is exact, so the caller must pass the name already in lower case, as takeHeader
// stored it.
std::string HttpAnswer::header(const std::string& lowerCaseName) const {
  const auto found = headers.find(lowerCaseName);
  return found == headers.end() ? std::string() : found->second;
}

Expected<HttpAnswer> exchangeHttp(const Context& ctx,
                                  const HttpExchange& request) {
  if (Error err = initialiseCurl()) return err;
  // An already-ended context returns before any handle is created.
  if (Error err = ctx.err()) return wrapError(err, request.what);
  std::unique_ptr<CURL, CurlHandleFree> handle(curl_easy_init());
  if (!handle) return makeError("create libcurl handle");
  CURL* curl = handle.get();

  std::unique_ptr<curl_slist, CurlListFree> headers;
  for (const std::string& line : request.headers) {
    // curl_slist_append returns the list's head, which is the same pointer once the list is
    // non-empty. Resetting without the release first would free the list just extended; on failure
    // the old list stays owned and is freed.
    curl_slist* extended = curl_slist_append(headers.get(), line.c_str());
    if (extended == nullptr) return makeError("build request headers");
    headers.release();
    headers.reset(extended);
  }
  Transfer transfer;
  transfer.maxAnswerBytes = request.maxAnswerBytes;
  transfer.body = request.body;
  // libcurl writes a text here on failure; zeroing it lets the check after perform fall back to
  // curl_easy_strerror when nothing was written.
  char details[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  // Redirects are not followed, so a 3xx comes back as an answer. NOSIGNAL keeps libcurl from
  // using signals for its timeouts.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "korvalen-collect");
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, details);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, takeBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, takeHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  if (const char* bundle = certificateBundle()) {
    curl_easy_setopt(curl, CURLOPT_CAINFO, bundle);
  }
  // The remaining time is rounded up to whole milliseconds and kept at least 1, because 0 would
  // mean no timeout. For example, 0.4 ms left becomes 1 ms, and a deadline already passed also
  // becomes 1 ms.
  if (std::optional<Duration> remaining = ctx.remaining()) {
    const auto ms =
        std::chrono::ceil<std::chrono::milliseconds>(*remaining).count();
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(std::max<long long>(ms, 1)));
  }
  if (request.hasBody) {
    // Declaring the size makes libcurl send a Content-Length instead of a chunked body.
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE,
                     static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, giveBody);
    curl_easy_setopt(curl, CURLOPT_READDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, seekBody);
    curl_easy_setopt(curl, CURLOPT_SEEKDATA, &transfer);
  }
  // HEAD asks for no body. GET is libcurl's default, and PUT with a body follows from
  // CURLOPT_UPLOAD. Every other case, such as DELETE or a POST with a body, names its verb here;
  // for a POST with a body this replaces the PUT that the upload option would send.
  if (request.method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (request.method == "POST" && !request.hasBody) {
    // An empty POST still says so ("Content-Length: 0"): services answer
    // a POST without a length with 411.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, 0L);
  } else if (request.method != "GET" &&
             !(request.method == "PUT" && request.hasBody)) {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  // The body is signed and sent at once: no wait for "100 Continue". No
  // content type is sent unless the caller gives one (libcurl would add a
  // form type to a POST, which a service may store with the object).
  std::unique_ptr<curl_slist, CurlListFree> all(std::move(headers));
  // A header name with nothing after the colon removes libcurl's own header of that name.
  for (const char* line : {"Expect:", "Content-Type:"}) {
    curl_slist* extended = curl_slist_append(all.get(), line);
    if (extended == nullptr) return makeError("build request headers");
    all.release();
    all.reset(extended);
  }
  // libcurl reads this list during perform, so all is kept alive until the function returns.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, all.get());

  Expected<CURLcode> code = perform(ctx, curl);
  if (!code) return wrapError(code.error(), request.what);
  if (*code != CURLE_OK) {
    // The context is checked first because a cancelled transfer ends with the abort code, not one
    // of its own.
    if (ctx.done()) return wrapError(ctx.err(), request.what);
    if (transfer.answerTooLarge) {
      return errorf("{}: answer exceeds {} bytes", request.what,
                    request.maxAnswerBytes);
    }
    if (*code == CURLE_OPERATION_TIMEDOUT) {
      return wrapError(errDeadlineExceeded(), request.what);
    }
    return errorf("{}: {}", request.what,
                  details[0] != '\0' ? details : curl_easy_strerror(*code));
  }
  // The status is read only after a transfer that completed; any HTTP status, 404 or 500 alike, is
  // returned as an answer for the caller to judge.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &transfer.answer.status);
  return std::move(transfer.answer);
}

}  // namespace korvalen::s3
