// The AWS shared credentials file (~/.aws/credentials): an INI text of
// "[profile]" sections of "key = value" lines.
#pragma once

#include <optional>
#include <string_view>

#include "backup/s3/sigv4.h"

namespace korvalen::s3 {

// The credentials of `profile` in `text`: its aws_access_key_id,
// aws_secret_access_key and aws_session_token (keys in any case, values
// trimmed, "#" and ";" lines skipped). Nothing unless the profile has both
// a key id and a secret.
std::optional<AwsCredentials> parseSharedCredentials(std::string_view text,
                                                     std::string_view profile);

}  // namespace korvalen::s3
