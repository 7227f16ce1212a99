#include "backup/s3/shared_credentials_file.h"

#include <string>

#include "core/ascii_case.h"
#include "core/text_trim.h"

namespace korvalen::s3 {

std::optional<AwsCredentials> parseSharedCredentials(std::string_view text,
                                                     std::string_view profile) {
  AwsCredentials credentials;
  bool inProfile = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string line = trimSpace(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view()
                                         : text.substr(end + 1);
    if (line.empty() || line.starts_with("#") || line.starts_with(";")) {
      continue;
    }
    if (line.starts_with("[") && line.ends_with("]")) {
      inProfile = line.size() >= 2 && trimSpace(std::string_view(line).substr(
                                          1, line.size() - 2)) == profile;
      continue;
    }
    if (!inProfile) continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = asciiLower(trimSpace(line.substr(0, equals)));
    std::string value = trimSpace(line.substr(equals + 1));
    if (key == "aws_access_key_id") {
      credentials.accessKeyId = std::move(value);
    } else if (key == "aws_secret_access_key") {
      credentials.secretAccessKey = std::move(value);
    } else if (key == "aws_session_token") {
      credentials.sessionToken = std::move(value);
    }
  }
  if (credentials.accessKeyId.empty() || credentials.secretAccessKey.empty()) {
    return std::nullopt;
  }
  return credentials;
}

}  // namespace korvalen::s3
