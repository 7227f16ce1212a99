#include "backup/s3/sigv4.h"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <array>

#include "core/sha256.h"

namespace korvalen::s3 {
namespace {

constexpr std::string_view kAlgorithm = "AWS4-HMAC-SHA256";

bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == '~';
}

Expected<std::string> hmacSha256(std::string_view key, std::string_view data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned int length = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(data.data()), data.size(),
           out.data(), &length) == nullptr) {
    return makeError("compute HMAC-SHA256");
  }
  return std::string(reinterpret_cast<const char*>(out.data()), length);
}

}  // namespace

std::string uriEncode(std::string_view text, bool keepSlash) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (isUnreserved(byte) || (keepSlash && c == '/')) {
      out.push_back(c);
    } else {
      out += fmt::format("%{:02X}", byte);
    }
  }
  return out;
}

std::string encodeUriPath(std::string_view key) {
  return "/" + uriEncode(key, true);
}

std::string canonicalQueryString(
    const std::vector<std::pair<std::string, std::string>>& query) {
  std::vector<std::pair<std::string, std::string>> encoded;
  encoded.reserve(query.size());
  for (const auto& [name, value] : query) {
    encoded.emplace_back(uriEncode(name, false), uriEncode(value, false));
  }
  std::sort(encoded.begin(), encoded.end());
  std::string out;
  for (const auto& [name, value] : encoded) {
    if (!out.empty()) out.push_back('&');
    out += name + "=" + value;
  }
  return out;
}

Expected<std::string> sha256HexOf(std::string_view data) {
  Expected<std::string> digest = sha256(data);
  if (!digest) return digest.error();
  return lowerHex(*digest);
}

Expected<std::string> contentMd5(std::string_view data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_md5(),
                 nullptr) != 1) {
    return makeError("compute MD5 digest");
  }
  std::array<unsigned char, 4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1> text{};
  const int written =
      EVP_EncodeBlock(text.data(), digest.data(), static_cast<int>(length));
  return std::string(reinterpret_cast<const char*>(text.data()),
                     static_cast<std::size_t>(written));
}

Expected<std::string> authorizationHeader(const AwsCredentials& credentials,
                                          const CanonicalRequest& request,
                                          const std::string& amzDate,
                                          const std::string& region,
                                          const std::string& service) {
  std::vector<std::pair<std::string, std::string>> headers = request.headers;
  std::sort(headers.begin(), headers.end());
  std::string canonicalHeaders;
  std::string signedHeaders;
  for (const auto& [name, value] : headers) {
    canonicalHeaders += name + ":" + value + "\n";
    if (!signedHeaders.empty()) signedHeaders.push_back(';');
    signedHeaders += name;
  }
  const std::string canonical =
      fmt::format("{}\n{}\n{}\n{}\n{}\n{}", request.method, request.path,
                  canonicalQueryString(request.query), canonicalHeaders,
                  signedHeaders, request.payloadHash);
  Expected<std::string> canonicalHash = sha256HexOf(canonical);
  if (!canonicalHash) return canonicalHash.error();

  const std::string day = amzDate.substr(0, 8);
  const std::string scope =
      fmt::format("{}/{}/{}/aws4_request", day, region, service);
  const std::string stringToSign =
      fmt::format("{}\n{}\n{}\n{}", kAlgorithm, amzDate, scope, *canonicalHash);

  std::string key = "AWS4" + credentials.secretAccessKey;
  for (const std::string& part :
       {day, region, service, std::string("aws4_request")}) {
    Expected<std::string> next = hmacSha256(key, part);
    if (!next) return next.error();
    key = std::move(*next);
  }
  Expected<std::string> signature = hmacSha256(key, stringToSign);
  if (!signature) return signature.error();
  return fmt::format("{} Credential={}/{}, SignedHeaders={}, Signature={}",
                     kAlgorithm, credentials.accessKeyId, scope, signedHeaders,
                     lowerHex(*signature));
}

}  // namespace korvalen::s3
