#include "backup/plakar_store_config.h"

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/log.h"

namespace korvalen {
namespace {

constexpr std::string_view kS3Scheme = "s3://";
constexpr const char* kMaskedSecret = "***";

// An s3:// location split around its user information: scheme and "//",
// the user information (as written, percent escapes and all), and the rest
// from the host on.
struct LocationParts {
  std::string head;
  std::string userInfo;
  std::string rest;
};

// The user information is what precedes the last "@" of the authority,
// which ends at the first "/", "?" or "#".
std::optional<LocationParts> splitUserInfo(const std::string& location) {
  // Any scheme is accepted here, so displayLocation and the masking also work on non-s3 locations.
  const std::size_t scheme = location.find("://");
  if (scheme == std::string::npos) return std::nullopt;
  const std::size_t start = scheme + 3;
  std::size_t end = location.find_first_of("/?#", start);
  if (end == std::string::npos) end = location.size();
  const std::size_t at = location.rfind('@', end - 1);
  // An '@' found only before the authority's start does not count as user information.
  if (at == std::string::npos || at < start) return std::nullopt;
  return LocationParts{location.substr(0, start),
                       location.substr(start, at - start),
                       location.substr(at + 1)};
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent escapes decoded; nullopt for a broken escape, which makes the
// whole location one that does not parse.
std::optional<std::string> percentDecoded(std::string_view text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded += text[i];
      continue;
    }
    // An escape needs two characters after the '%', so a trailing "%" or "%4" fails.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hexValue(text[i + 1]);
    const int low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    // Two hex digits give one byte: %2F is 2*16+15 = 47, which is '/'.
    decoded += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return decoded;
}

struct Credentials {
  std::string user;
  std::optional<std::string> password;
};

std::optional<Credentials> parseUserInfo(const std::string& userInfo) {
  // Only the first ':' separates user from secret, so the secret may itself hold ':'. Without a
  // colon, substr(0, npos) takes the whole text as the user and no password is set.
  const std::size_t colon = userInfo.find(':');
  std::optional<std::string> user = percentDecoded(userInfo.substr(0, colon));
  if (!user) return std::nullopt;
  Credentials credentials{*user, std::nullopt};
  if (colon != std::string::npos) {
    credentials.password = percentDecoded(userInfo.substr(colon + 1));
    if (!credentials.password) return std::nullopt;
  }
  return credentials;
}

// The secret of the user information as written, when there is one.
std::optional<std::string> writtenSecret(const std::string& repoPath) {
  std::optional<LocationParts> parts = splitUserInfo(repoPath);
  if (!parts) return std::nullopt;
  const std::size_t colon = parts->userInfo.find(':');
  // An empty secret after the colon, as in AKUSER:@host, counts as none.
  if (colon == std::string::npos || colon + 1 == parts->userInfo.size()) {
    return std::nullopt;
  }
  return parts->userInfo.substr(colon + 1);
}

void replaceAll(std::string& text, const std::string& from) {
  if (from.empty()) return;
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + std::string_view(kMaskedSecret).size())) {
    text.replace(at, from.size(), kMaskedSecret);
  }
}

// Absolute and without "." or ".." steps or a trailing slash.
std::string absoluteOrAsGiven(const std::string& path) {
  std::error_code failure;
  std::filesystem::path absolute = std::filesystem::absolute(path, failure);
  // If the absolute path cannot be formed, the path stays as given, relative or not.
  if (failure) return path;
  // lexically_normal removes "." and ".." steps. A trailing '/' it leaves, as from /srv/plakar/,
  // is stripped below, but a lone '/' for the root is kept.
  std::string text = absolute.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

snapshot::StoreConfig storeConfig(const std::string& repoPath,
                                  const EnvironmentLookup& environment) {
  snapshot::StoreConfig store;
  std::string location = repoPath;
  if (location.find("://") == std::string::npos) {
    location = "fs://" + absoluteOrAsGiven(repoPath.empty() ? "." : repoPath);
  }
  store["location"] = location;
  if (!location.starts_with(kS3Scheme)) return store;

  store["use_tls"] = environment("KORVALEN_S3_ENDPOINT").starts_with("http://")
                         ? "false"
                         : "true";
  std::optional<LocationParts> parts = splitUserInfo(location);
  std::optional<Credentials> credentials =
      parts ? parseUserInfo(parts->userInfo) : std::nullopt;
  if (credentials) {
    store["access_key"] = credentials->user;
    if (credentials->password) {
      store["secret_access_key"] = *credentials->password;
    }
    // The user information leaves the location, so the keys travel only as separate parameters. In
    // this branch use_tls is set to false whatever the endpoint says.
    store["location"] = parts->head + parts->rest;
    store["use_tls"] = "false";
    return store;
  }
  // Each environment key is set on its own, and an empty value counts as unset.
  if (std::string key = environment("AWS_ACCESS_KEY_ID"); !key.empty()) {
    store["access_key"] = key;
  }
  if (std::string secret = environment("AWS_SECRET_ACCESS_KEY");
      !secret.empty()) {
    store["secret_access_key"] = secret;
  }
  return store;
}

bool locationHoldsSecret(const std::string& repoPath) {
  return writtenSecret(repoPath).has_value();
}

std::string displayLocation(const std::string& repoPath) {
  std::optional<LocationParts> parts = splitUserInfo(repoPath);
  // A location without user information, or with no non-empty secret in it, is returned whole,
  // user name included.
  if (!parts || !writtenSecret(repoPath)) return repoPath;
  const std::size_t colon = parts->userInfo.find(':');
  // colon + 1 keeps the user and the colon: AKUSER:pa%24%24word becomes AKUSER:***.
  return parts->head + parts->userInfo.substr(0, colon + 1) + kMaskedSecret +
         "@" + parts->rest;
}

Error withoutLocationSecret(const Error& err, const std::string& repoPath) {
  std::optional<std::string> secret = writtenSecret(repoPath);
  if (!err || !secret) return err;
  std::string text = err.message();
  const std::string before = text;
  replaceAll(text, *secret);
  // A second pass masks the decoded secret, since an error may carry it decoded. If the secret
  // does not decode, only the written form is masked.
  if (std::optional<std::string> decoded = percentDecoded(*secret)) {
    replaceAll(text, *decoded);
  }
  // If no text was masked, the original error is returned untouched.
  if (text == before) return err;
  return wrapWithText(err, text);
}

void warnIfLocationHoldsSecret(const std::string& repoPath) {
  if (!locationHoldsSecret(repoPath)) return;
  log::warn(
      "The repository location holds a secret key, which other users of "
      "this host can read in the command line; set AWS_ACCESS_KEY_ID and "
      "AWS_SECRET_ACCESS_KEY instead");
}

}  // namespace korvalen
