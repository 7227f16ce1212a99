// The AWS shared credentials file. Input: the profile on the first line,
// the file after it. Credentials found are whole, trimmed values of the
// file: a line never runs into the next.
#include <string>

#include "backup/s3/shared_credentials_file.h"
#include "fuzz_check.h"

namespace {

void checkValue(const std::string& value, std::string_view file) {
  FUZZ_CHECK(value.find('\n') == std::string::npos);
  FUZZ_CHECK(file.find(value) != std::string_view::npos);
  if (value.empty()) return;
  const auto isSpace = [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
  };
  FUZZ_CHECK(!isSpace(value.front()) && !isSpace(value.back()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace korvalen;
  const fuzz::TwoParts input = fuzz::splitAtNewline(fuzz::bytes(data, size));
  std::optional<s3::AwsCredentials> credentials =
      s3::parseSharedCredentials(input.rest, input.first);
  if (!credentials) return 0;
  FUZZ_CHECK(!credentials->accessKeyId.empty());
  FUZZ_CHECK(!credentials->secretAccessKey.empty());
  checkValue(credentials->accessKeyId, input.rest);
  checkValue(credentials->secretAccessKey, input.rest);
  checkValue(credentials->sessionToken, input.rest);
  return 0;
}
