/*
 * Finds AWS credentials by trying sources in a fixed order: environment variables, then the shared
 * credentials file, then either the container credentials endpoint (when its variables are set) or
 * the instance metadata service. A source that finds nothing returns an empty optional, and the
 * next source is tried. A source that fails adds its error to a list. CredentialChain::get caches
 * the first credentials found, with their expiry if any, under a mutex. When no source yields
 * credentials, the recorded failures are joined under one message.
 */
#include "backup/s3/aws_credentials.h"

#include <fmt/format.h>

#include <ctime>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>

#include "backup/s3/s3_http.h"
#include "backup/s3/shared_credentials_file.h"
#include "core/ascii_case.h"
#include "core/text_trim.h"

namespace korvalen::s3 {
namespace {

// The metadata services answer on the local link within milliseconds; a
// machine without them must not hold a backup up for long.
constexpr auto kMetadataLimit = std::chrono::seconds(2);
// Base URL that a relative container credentials path is appended to.
constexpr std::string_view kContainerHost = "http://169.254.170.2";
// Default base when AWS_EC2_METADATA_SERVICE_ENDPOINT is unset; trailing slashes are trimmed
// before paths are added.
constexpr std::string_view kInstanceMetadata = "http://169.254.169.254";
// Temporary credentials are replaced this long before they expire.
constexpr auto kRefreshMargin = std::chrono::minutes(5);

// `expires` stays empty for the environment and file sources, and get then serves the cached
// credentials without refreshing them.
struct Found {
  AwsCredentials credentials;
  std::optional<std::chrono::system_clock::time_point> expires;
};

// Nothing found at a source is not a failure: the next one is tried.
using SourceResult = Expected<std::optional<Found>>;

// The key ID and the secret are both required; the session token is optional and stays empty when
// unset.
SourceResult fromEnvironment(const EnvironmentLookup& environment) {
  Found found;
  found.credentials.accessKeyId = environment("AWS_ACCESS_KEY_ID");
  found.credentials.secretAccessKey = environment("AWS_SECRET_ACCESS_KEY");
  found.credentials.sessionToken = environment("AWS_SESSION_TOKEN");
  if (found.credentials.accessKeyId.empty() ||
      found.credentials.secretAccessKey.empty()) {
    return std::optional<Found>();
  }
  return std::optional<Found>(std::move(found));
}

// An INI file: "[profile]" sections of "key = value" lines.
SourceResult fromSharedFile(const EnvironmentLookup& environment) {
  // AWS_SHARED_CREDENTIALS_FILE overrides HOME/.aws/credentials. A missing HOME, an unreadable
  // file or a missing profile counts as not found, not as a failure. The profile defaults to
  // "default".
  std::string path = environment("AWS_SHARED_CREDENTIALS_FILE");
  if (path.empty()) {
    const std::string home = environment("HOME");
    if (home.empty()) return std::optional<Found>();
    path = home + "/.aws/credentials";
  }
  std::string profile = environment("AWS_PROFILE");
  if (profile.empty()) profile = "default";
  std::ifstream file(path);
  if (!file) return std::optional<Found>();
  const std::string text((std::istreambuf_iterator<char>(file)),
                         std::istreambuf_iterator<char>());
  std::optional<AwsCredentials> credentials =
      parseSharedCredentials(text, profile);
  if (!credentials) return std::optional<Found>();
  Found found;
  found.credentials = std::move(*credentials);
  return std::optional<Found>(std::move(found));
}

// Reads the date and time as UTC through timegm, and ignores anything after the seconds. Text that
// does not parse gives no expiry.
std::optional<std::chrono::system_clock::time_point> parseExpiration(
    const std::string& text) {
  std::tm parts{};
  std::istringstream in(text);
  in >> std::get_time(&parts, "%Y-%m-%dT%H:%M:%S");
  if (in.fail()) return std::nullopt;
  const std::time_t seconds = timegm(&parts);
  // A time beyond the clock's range (the year 2262 and later) never comes.
  if (seconds >= std::chrono::system_clock::to_time_t(
                     std::chrono::system_clock::time_point::max()) -
                     1) {
    return std::nullopt;
  }
  return std::chrono::system_clock::from_time_t(seconds);
}

// The JSON both metadata sources answer with.
Expected<Found> parseCredentialDocument(const std::string& body,
                                        const std::string& source) {
  // With exceptions off, malformed JSON yields a discarded value, which is not an object and so
  // takes the error path.
  const nlohmann::json document = nlohmann::json::parse(body, nullptr, false);
  if (!document.is_object()) {
    return errorf("{}: the answer is not a JSON object", source);
  }
  // A missing key or a non-string value reads as an empty string.
  auto text = [&document](const char* key) {
    const auto found = document.find(key);
    return found != document.end() && found->is_string()
               ? found->get<std::string>()
               : std::string();
  };
  Found found;
  found.credentials.accessKeyId = text("AccessKeyId");
  found.credentials.secretAccessKey = text("SecretAccessKey");
  found.credentials.sessionToken = text("Token");
  if (found.credentials.accessKeyId.empty() ||
      found.credentials.secretAccessKey.empty()) {
    // When the answer carries a Code field instead of keys, that code is added to the error.
    const std::string code = text("Code");
    return errorf("{}: the answer holds no credentials{}", source,
                  code.empty() ? "" : " (code " + code + ")");
  }
  found.expires = parseExpiration(text("Expiration"));
  return found;
}

Expected<HttpAnswer> metadataCall(const Context& ctx, HttpExchange request) {
  // The timeout is derived from the caller's context, so an earlier cancellation still applies;
  // each call gets its own limit.
  ContextAndCancel limited = withTimeout(ctx, kMetadataLimit);
  // Caps the answer at 64 << 10 = 65536 bytes.
  request.maxAnswerBytes = 64 << 10;
  Expected<HttpAnswer> answer = exchangeHttp(limited.context, request);
  if (!answer) return answer.error();
  // Any status other than 200 is an error that names the request.
  if (answer->status != 200) {
    return errorf("{}: HTTP status {}", request.what, answer->status);
  }
  return answer;
}

SourceResult fromContainer(const Context& ctx,
                           const EnvironmentLookup& environment) {
  // The full URI takes precedence; the relative one is appended to the fixed container host.
  std::string url = environment("AWS_CONTAINER_CREDENTIALS_FULL_URI");
  if (url.empty()) {
    const std::string relative =
        environment("AWS_CONTAINER_CREDENTIALS_RELATIVE_URI");
    if (relative.empty()) return std::optional<Found>();
    url = std::string(kContainerHost) + relative;
  }
  HttpExchange request;
  request.url = url;
  request.what = "container credentials endpoint";
  const std::string token = environment("AWS_CONTAINER_AUTHORIZATION_TOKEN");
  if (!token.empty()) request.headers.push_back("Authorization: " + token);
  Expected<HttpAnswer> answer = metadataCall(ctx, request);
  if (!answer) return answer.error();
  Expected<Found> found = parseCredentialDocument(answer->body, request.what);
  if (!found) return found.error();
  return std::optional<Found>(std::move(*found));
}

// IMDSv2: a session token first, then the role's name, then its
// credentials, each call carrying the token.
SourceResult fromInstanceMetadata(const Context& ctx,
                                  const EnvironmentLookup& environment) {
  // Metadata lookups are off only when the variable, trimmed and lower-cased, equals "true".
  if (asciiLower(trimSpace(environment("AWS_EC2_METADATA_DISABLED"))) ==
      "true") {
    return std::optional<Found>();
  }
  std::string base = environment("AWS_EC2_METADATA_SERVICE_ENDPOINT");
  if (base.empty()) base = kInstanceMetadata;
  while (base.ends_with("/")) base.pop_back();

  // The token is fetched with a PUT carrying a body, and it is sent on both later calls.
  HttpExchange tokenRequest;
  tokenRequest.method = "PUT";
  tokenRequest.url = base + "/latest/api/token";
  tokenRequest.hasBody = true;
  tokenRequest.headers.push_back("X-aws-ec2-metadata-token-ttl-seconds: 21600");
  tokenRequest.what = "instance metadata token";
  Expected<HttpAnswer> token = metadataCall(ctx, tokenRequest);
  if (!token) return token.error();
  const std::string tokenHeader =
      "X-aws-ec2-metadata-token: " + trimSpace(token->body);

  HttpExchange roleRequest;
  roleRequest.url = base + "/latest/meta-data/iam/security-credentials/";
  roleRequest.headers.push_back(tokenHeader);
  roleRequest.what = "instance metadata role";
  Expected<HttpAnswer> role = metadataCall(ctx, roleRequest);
  if (!role) return role.error();
  // Only the first line of the role listing is used. A name holding '/' is rejected, because it is
  // appended to the URL path.
  const std::string roleName =
      trimSpace(role->body.substr(0, role->body.find('\n')));
  if (roleName.empty() || roleName.find('/') != std::string::npos) {
    return makeError("instance metadata role: no usable IAM role name");
  }

  HttpExchange credentialRequest;
  // The role URL already ends in '/', so the name is appended directly.
  credentialRequest.url = roleRequest.url + roleName;
  credentialRequest.headers.push_back(tokenHeader);
  credentialRequest.what = "instance metadata credentials";
  Expected<HttpAnswer> answer = metadataCall(ctx, credentialRequest);
  if (!answer) return answer.error();
  Expected<Found> found =
      parseCredentialDocument(answer->body, credentialRequest.what);
  if (!found) return found.error();
  return std::optional<Found>(std::move(*found));
}

}  // namespace

CredentialChain::CredentialChain(EnvironmentLookup environment)
    : environment_(std::move(environment)) {}

// The lock is held through the whole lookup, network calls included, so concurrent callers wait
// and then get the cached result. Cached credentials are served while they have no expiry, or
// while expiry is more than five minutes away: expiring in six minutes, they are served; in four,
// they are fetched again.
Expected<AwsCredentials> CredentialChain::get(const Context& ctx) {
  std::lock_guard lock(mutex_);
  const auto now = std::chrono::system_clock::now();
  if (cached_ && (!expires_ || now + kRefreshMargin < *expires_)) {
    return *cached_;
  }
  std::vector<Error> tried;
  // Records a failure and moves on; on success it replaces both the cached credentials and their
  // expiry.
  auto take = [&](SourceResult result) -> bool {
    if (!result) {
      tried.push_back(result.error());
      return false;
    }
    if (!*result) return false;
    cached_ = std::move((*result)->credentials);
    expires_ = (*result)->expires;
    return true;
  };
  // Short-circuit order: the file is read only when the environment has no keys.
  if (take(fromEnvironment(environment_)) ||
      take(fromSharedFile(environment_))) {
    return *cached_;
  }
  // The container endpoint and instance metadata are alternatives; only one of them is tried.
  const bool container =
      !environment_("AWS_CONTAINER_CREDENTIALS_FULL_URI").empty() ||
      !environment_("AWS_CONTAINER_CREDENTIALS_RELATIVE_URI").empty();
  if (container ? take(fromContainer(ctx, environment_))
                : take(fromInstanceMetadata(ctx, environment_))) {
    return *cached_;
  }
  const Error cause = joinErrors(tried);
  const std::string text =
      "no AWS credentials found (tried AWS_ACCESS_KEY_ID and "
      "AWS_SECRET_ACCESS_KEY, the shared credentials file, and the " +
      std::string(container ? "container credentials endpoint"
                            : "instance metadata service") +
      ")";
  // When `cause` tests false, the plain message is returned; otherwise the joined source failures
  // are wrapped under it.
  if (!cause) return makeError(text);
  return wrapError(cause, text);
}

}  // namespace korvalen::s3
