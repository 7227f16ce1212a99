// One HTTP exchange over libcurl for the S3 client and the credential
// sources, bounded by the caller's context: a cancelled context (Ctrl-C)
// ends the transfer at once, also while waiting for the server, and the
// context's deadline bounds the whole exchange.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"

namespace korvalen::s3 {

struct HttpAnswer {
  long status = 0;
  // Names in lower case; the last of repeated headers wins.
  std::map<std::string, std::string> headers;
  std::string body;

  // The header's value, empty when absent.
  std::string header(const std::string& lowerCaseName) const;
};

struct HttpExchange {
  std::string method = "GET";
  std::string url;
  // "Name: value" lines, sent as given.
  std::vector<std::string> headers;
  // Sent as the request body (with its length) unless the method is GET,
  // HEAD or DELETE without one.
  std::string_view body;
  bool hasBody = false;
  // A longer answer body fails the exchange instead of filling memory.
  std::size_t maxAnswerBytes = 8 << 20;
  // What the exchange is called in its errors, e.g. "PUT s3://b/k". The
  // URL itself is not repeated: a presigned or token-bearing one must not
  // reach a log.
  std::string what;
};

// Sends the request and reads the whole answer under ctx. Transport
// failures, the context's end and an oversized answer are errors; any HTTP
// status is an answer. A cancelled context gives an error wrapping
// errContextCanceled(), a passed deadline errDeadlineExceeded().
Expected<HttpAnswer> exchangeHttp(const Context& ctx,
                                  const HttpExchange& request);

}  // namespace korvalen::s3
