// One GET request over libcurl, bounded in time and size.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "updater/updater_settings.h"

namespace korvalen::updater {

struct HttpResponse {
  long status = 0;
  // Names in lower case; the last of repeated headers wins.
  std::map<std::string, std::string> headers;
  // Empty when the body went to a sink.
  std::string body;

  // The header's value, empty when absent.
  std::string header(const std::string& lowerCaseName) const;
};

struct HttpRequest {
  std::string url;
  // "Name: value", sent to every address of a redirect chain.
  std::vector<std::string> headers;
  // Sent as "Authorization: Bearer <token>" to the API's own origin
  // (scheme, host and port of settings.apiBaseUrl) and to no other: a
  // release may name a download address anywhere, and a redirect may lead
  // anywhere.
  std::string bearerToken;
  // A longer body (announced or received) fails the request instead of
  // filling memory or disk.
  std::uint64_t maxBodyBytes = 0;
  // Why the limit is what it is, added to the error that reports it.
  std::string limitReason;
};

// Takes the body of a final 200 response chunk by chunk; an error ends the
// transfer with that error.
using BodySink = std::function<Error(std::string_view)>;

// Sends the request and reads the whole response under ctx and within
// settings.requestLimit (the redirects included). Redirects are followed
// by this client, up to ten, each address judged on its own: only https
// is spoken, except that a loopback address is also reached over plain
// http when the request started on loopback (a local mirror or test
// server). A transport failure, the time limit, a cancelled ctx (noticed
// at once, also while waiting for the server) and an oversized body are
// errors; any HTTP status is a response.
Expected<HttpResponse> httpGet(const Context& ctx,
                               const UpdaterSettings& settings,
                               const HttpRequest& request);

// As httpGet, but the body of a 200 response goes to `sink` instead of
// memory; bodies of other responses are dropped.
Expected<HttpResponse> httpGetInto(const Context& ctx,
                                   const UpdaterSettings& settings,
                                   const HttpRequest& request,
                                   const BodySink& sink);

// Whether the URL's host is a loopback name or address.
bool isLoopbackUrl(const std::string& url);

// Whether both URLs parse and have the same scheme, host and port (a
// missing port counts as the scheme's default).
bool sameOrigin(const std::string& a, const std::string& b);

// The certificate bundle to use when libcurl's built-in one is missing (a
// static executable built on one distribution running on another): the
// first of the usual locations that exists, or empty.
std::string fallbackCertificateBundle(const std::string& builtIn);

}  // namespace korvalen::updater
