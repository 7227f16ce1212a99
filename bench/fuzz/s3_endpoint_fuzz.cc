// The S3 endpoint setting. A user and password written into the URL never
// reach the endpoint's error text or the way it is shown in the log, and
// an accepted endpoint is a plain host for the Host header.
#include <string>

#include "backup/s3/s3_endpoint.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace korvalen;
  using namespace korvalen::s3;
  S3Config config;
  config.endpoint = std::string(fuzz::bytes(data, size));
  const std::string& text = config.endpoint;
  Expected<S3Endpoint> endpoint = resolveS3Endpoint(config);

  // The user information: what lies between the scheme's "://" (or the
  // start) and the last '@'. Short ones can occur in a message by chance.
  std::string userInfo;
  if (const std::size_t at = text.rfind('@'); at != std::string::npos) {
    const std::size_t separator = text.find("://");
    const std::size_t start =
        separator == std::string::npos || separator > at ? 0 : separator + 3;
    userInfo = text.substr(start, at - start);
  }
  const bool secretLike = userInfo.size() >= 8;
  if (secretLike) {
    FUZZ_CHECK(endpointForDisplay(text).find(userInfo) == std::string::npos);
  }

  if (!endpoint) {
    const std::string message = endpoint.error().message();
    FUZZ_CHECK(message.starts_with("invalid S3 endpoint "));
    if (secretLike) FUZZ_CHECK(message.find(userInfo) == std::string::npos);
    return 0;
  }
  FUZZ_CHECK(!text.empty() || endpoint->host == "s3.amazonaws.com");
  FUZZ_CHECK(!endpoint->host.empty());
  FUZZ_CHECK(text.find('@') == std::string::npos);
  for (const char c : endpoint->host) {
    const auto byte = static_cast<unsigned char>(c);
    FUZZ_CHECK(byte > 0x20 && byte != 0x7f && c != '/' && c != '@');
  }
  return 0;
}
