#include "backup/s3/s3_endpoint.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <string_view>

#include "core/ascii_case.h"
#include "core/log.h"
#include "core/quoted_text.h"

namespace korvalen::s3 {
namespace {

constexpr std::string_view kExampleEndpoint = "https://s3.example.com:9000";

Error invalidEndpoint(const std::string& endpoint, const Error& cause) {
  const std::string text =
      fmt::format("invalid S3 endpoint {} (expected a URL like {})",
                  quoteText(endpointForDisplay(endpoint)), kExampleEndpoint);
  if (!cause) return makeError(text);
  return wrapError(cause, text);
}

bool isSchemeText(std::string_view scheme) {
  if (scheme.empty() ||
      !std::isalpha(static_cast<unsigned char>(scheme.front()))) {
    return false;
  }
  return std::all_of(scheme.begin(), scheme.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' ||
           c == '-' || c == '.';
  });
}

// The authority's host and port are checked as far as a URL parser would:
// a port is digits, an IPv6 literal is bracketed, no spaces or controls.
Error checkAuthority(std::string_view authority) {
  for (const char c : authority) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7f) {
      return makeError("invalid character in host name");
    }
  }
  std::string_view hostPort = authority;
  if (const std::size_t at = hostPort.rfind('@');
      at != std::string_view::npos) {
    hostPort = hostPort.substr(at + 1);
  }
  std::string_view port;
  if (hostPort.starts_with("[")) {
    const std::size_t close = hostPort.find(']');
    if (close == std::string_view::npos) {
      return makeError("missing ']' in host");
    }
    const std::string_view rest = hostPort.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(":")) {
      return makeError("invalid port after host");
    }
    port = rest.empty() ? rest : rest.substr(1);
  } else if (const std::size_t colon = hostPort.rfind(':');
             colon != std::string_view::npos) {
    port = hostPort.substr(colon + 1);
  }
  if (!std::all_of(port.begin(), port.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c));
      })) {
    return errorf("invalid port {} after host", quoteText(port));
  }
  return Error();
}

}  // namespace

std::string endpointForDisplay(std::string_view endpoint) {
  const std::size_t at = endpoint.rfind('@');
  if (at == std::string_view::npos) return std::string(endpoint);
  const std::size_t separator = endpoint.find("://");
  const std::size_t start =
      separator == std::string_view::npos || separator > at ? 0 : separator + 3;
  return std::string(endpoint.substr(0, start)) +
         std::string(endpoint.substr(at + 1));
}

std::string signingRegion(const S3Config& config) {
  return config.region.empty() ? "us-east-1" : config.region;
}

Expected<S3Endpoint> resolveS3Endpoint(const S3Config& config) {
  const std::string& text = config.endpoint;
  if (text.empty()) {
    // The global host serves us-east-1; every other region answers only
    // at its own host.
    const std::string region = signingRegion(config);
    S3Endpoint aws;
    aws.host = region == "us-east-1"
                   ? "s3.amazonaws.com"
                   : fmt::format("s3.{}.amazonaws.com", region);
    aws.tls = true;
    aws.pathStyle = false;
    return aws;
  }
  const std::size_t separator = text.find("://");
  if (separator == std::string::npos) {
    // "host:port" or a bare name reads as a scheme or a path: no host.
    return invalidEndpoint(text, Error());
  }
  const std::string scheme = text.substr(0, separator);
  if (!isSchemeText(scheme)) {
    return invalidEndpoint(text, makeError("first path segment in URL cannot "
                                           "contain colon"));
  }
  const std::string rest = text.substr(separator + 3);
  // Requests are signed with the credentials of the AWS sources; a user
  // and password in the URL would be ignored, and an operator who wrote
  // them expects them used. Refused, and never shown.
  if (rest.find('@') != std::string::npos) {
    return invalidEndpoint(
        text, makeError("credentials in the endpoint URL are not used; give "
                        "them through AWS_ACCESS_KEY_ID and "
                        "AWS_SECRET_ACCESS_KEY or the shared credentials "
                        "file"));
  }
  const std::string authority = rest.substr(0, rest.find_first_of("/?#"));
  if (Error err = checkAuthority(authority)) {
    return invalidEndpoint(text, err);
  }
  std::string host = authority.substr(
      authority.rfind('@') == std::string::npos ? 0 : authority.rfind('@') + 1);
  if (host.empty() || host.starts_with(":")) {
    return invalidEndpoint(text, Error());
  }
  S3Endpoint endpoint;
  endpoint.host = host;
  // Schemes are case-insensitive: a URL parser reads "HTTP" as "http".
  endpoint.tls = asciiLower(scheme) != "http";
  endpoint.pathStyle = true;
  log::debug("Using custom S3 endpoint: " + endpointForDisplay(text));
  return endpoint;
}

}  // namespace korvalen::s3
