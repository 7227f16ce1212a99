// AWS Signature Version 4 for S3 requests, and the digests a request
// carries (SHA-256 payload hash, Content-MD5).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

namespace korvalen::s3 {

struct AwsCredentials {
  std::string accessKeyId;
  std::string secretAccessKey;
  // Empty unless the credentials are temporary.
  std::string sessionToken;
};

// What the signature covers of one request.
struct CanonicalRequest {
  std::string method;
  // The path exactly as sent, already encoded (see encodeUriPath).
  std::string path;
  // Decoded names and values; encoded and sorted when signed.
  std::vector<std::pair<std::string, std::string>> query;
  // Names in lower case, values as sent. Every header given is signed.
  std::vector<std::pair<std::string, std::string>> headers;
  // Lower-case hexadecimal SHA-256 of the body.
  std::string payloadHash;
};

// RFC 3986 encoding as SigV4 wants it: unreserved characters stay, every
// other byte becomes %XY; "/" stays when `keepSlash`.
std::string uriEncode(std::string_view text, bool keepSlash);

// "/" + the key with each segment encoded.
std::string encodeUriPath(std::string_view key);

// The query string of `query`, encoded and sorted as signed.
std::string canonicalQueryString(
    const std::vector<std::pair<std::string, std::string>>& query);

// The value of the Authorization header for `request` at `amzDate`
// (YYYYMMDDTHHMMSSZ), for `region` and `service`. Fails only when OpenSSL
// cannot compute a digest.
Expected<std::string> authorizationHeader(const AwsCredentials& credentials,
                                          const CanonicalRequest& request,
                                          const std::string& amzDate,
                                          const std::string& region,
                                          const std::string& service);

// Lower-case hexadecimal SHA-256 of `data`.
Expected<std::string> sha256HexOf(std::string_view data);

// Base64 of the MD5 digest of `data`, the value of Content-MD5.
Expected<std::string> contentMd5(std::string_view data);

}  // namespace korvalen::s3
