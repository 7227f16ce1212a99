// The S3 endpoint setting. A user and password written into the URL never
// reach the endpoint's error text or the way it is shown in the log, and
// an accepted endpoint is a plain host for the Host header.
#include <string>

#include "backup/s3/s3_endpoint.h"
#include "core/quoted_text.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace korvalen;
  using namespace korvalen::s3;
  S3Config config;
  config.endpoint = std::string(fuzz::bytes(data, size));
  const std::string& text = config.endpoint;
  Expected<S3Endpoint> endpoint = resolveS3Endpoint(config);

  // With an '@' the user information is what lies between the scheme's
  // "://" (or the start) and the last '@': it is cut from the display, and
  // the error is the display in the fixed text with a fixed cause. (A check
  // for the user information as a substring of the error would fail on
  // chance: the fixed texts, or the host, may hold the same letters.)
  const std::size_t at = text.rfind('@');
  if (at != std::string::npos) {
    const std::size_t separator = text.find("://");
    const std::size_t start =
        separator == std::string::npos || separator > at ? 0 : separator + 3;
    const std::string display = endpointForDisplay(text);
    FUZZ_CHECK(display == text.substr(0, start) + text.substr(at + 1));
    FUZZ_CHECK(!endpoint.ok());
    const std::string message = endpoint.error().message();
    const std::string fixed =
        "invalid S3 endpoint " + quoteText(display) +
        " (expected a URL like https://s3.example.com:9000)";
    FUZZ_CHECK(message == fixed ||
               message == fixed +
                              ": first path segment in URL cannot contain "
                              "colon" ||
               (message.starts_with(fixed + ": credentials in the endpoint "
                                            "URL are not used") &&
                message.find('@') == std::string::npos));
    return 0;
  }
  if (!endpoint) {
    FUZZ_CHECK(endpoint.error().message().starts_with("invalid S3 endpoint "));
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
