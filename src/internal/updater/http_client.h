// One GET request over libcurl, bounded in time and size.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "updater/updater_settings.h"

namespace korvalen::updater {

struct HttpResponse {
  long status = 0;
  // Names in lower case; the last of repeated headers wins.
  std::map<std::string, std::string> headers;
  std::string body;

  // The header's value, empty when absent.
  std::string header(const std::string& lowerCaseName) const;
};

struct HttpRequest {
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  // A longer body fails the request instead of filling memory.
  std::size_t maxBodyBytes = 0;
};

// Sends the request and reads the whole response under ctx and within
// settings.requestLimit. Redirects are followed. Only https is spoken,
// except with a loopback host, which is also reached over plain http (a
// local mirror or test server); redirects must stay on https. A transport
// failure, the time limit, a cancelled ctx and an oversized body are
// errors; any HTTP status is a response.
Expected<HttpResponse> httpGet(const Context& ctx,
                               const UpdaterSettings& settings,
                               const HttpRequest& request);

// Whether the URL's host is a loopback name or address.
bool isLoopbackUrl(const std::string& url);

// The certificate bundle to use when libcurl's built-in one is missing (a
// static executable built on one distribution running on another): the
// first of the usual locations that exists, or empty.
std::string fallbackCertificateBundle(const std::string& builtIn);

}  // namespace korvalen::updater
