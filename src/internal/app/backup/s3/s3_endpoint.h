// Where the S3 client sends its requests, from the endpoint setting.
#pragma once

#include <string>
#include <string_view>

#include "config/configuration.h"
#include "core/error.h"

namespace korvalen::s3 {

struct S3Endpoint {
  // "host" or "host:port", as the Host header and the URL carry it.
  std::string host;
  bool tls = true;
  // Custom endpoints are addressed path-style (https://host/bucket/key);
  // AWS virtual-hosted (https://bucket.host/key).
  bool pathStyle = false;

  std::string scheme() const { return tls ? "https" : "http"; }
};

// The endpoint of `config`: a custom one parsed from `config.endpoint`
// (TLS unless the scheme is exactly "http"; any path ignored; a text
// without a host, such as host:port without a scheme, is refused with
// "invalid S3 endpoint ..."), or AWS S3 for the region.
Expected<S3Endpoint> resolveS3Endpoint(const S3Config& config);

// `endpoint` as the debug line and error texts show it: without anything
// up to its last '@', so a user and password written into the URL never
// appear, even one that holds a '/'. Such an endpoint is refused anyway:
// the requests are signed with the AWS credentials, never the URL's.
std::string endpointForDisplay(std::string_view endpoint);

// The region to sign for: the setting, or "us-east-1" when empty.
std::string signingRegion(const S3Config& config);

}  // namespace korvalen::s3
