#include "snapshot/store_location.h"

#include "core/quoted_text.h"
#include "snapshot/fs/fs_store.h"
#include "snapshot/s3/s3_store.h"

namespace korvalen::snapshot {
namespace {

// An absent key reads as the empty string, so an absent key and an empty value are treated alike.
std::string valueOf(const StoreConfig& config, const std::string& key) {
  const auto found = config.find(key);
  return found == config.end() ? std::string() : found->second;
}

// "host[:port]/bucket[/prefix]": credentials belong in their own keys, so
// a location with user information is refused (and not repeated, since
// its text would carry the secret).
Expected<S3StoreSettings> parseS3Location(std::string_view rest) {
  // Traced: "minio:9000/backups/host1/" gives host "minio:9000", then path "backups/host1" once
  // the trailing slash is stripped, so bucket "backups" and prefix "host1".
  S3StoreSettings settings;
  const std::size_t slash = rest.find('/');
  settings.host = std::string(rest.substr(0, slash));
  // Checked before any message that quotes `rest`, so user information never reaches an error
  // text.
  if (settings.host.find('@') != std::string::npos) {
    return makeError(
        "invalid S3 repository location: credentials belong in access_key "
        "and secret_access_key, not in the location");
  }
  // No slash after the host leaves an empty path, hence an empty bucket and the format error
  // below.
  std::string_view path = slash == std::string_view::npos
                              ? std::string_view()
                              : rest.substr(slash + 1);
  while (path.ends_with("/")) path.remove_suffix(1);
  const std::size_t bucketEnd = path.find('/');
  settings.bucket = std::string(path.substr(0, bucketEnd));
  if (bucketEnd != std::string_view::npos) {
    settings.prefix = std::string(path.substr(bucketEnd + 1));
  }
  if (settings.host.empty() || settings.bucket.empty()) {
    return errorf(
        "invalid S3 repository location s3://{}: expected "
        "s3://host[:port]/bucket[/prefix]",
        rest);
  }
  return settings;
}

}  // namespace

Expected<std::unique_ptr<SnapshotStore>> openStore(const StoreConfig& config) {
  const std::string location = valueOf(config, "location");
  if (location.starts_with("fs://")) {
    Expected<std::unique_ptr<FsStore>> store =
        FsStore::open(location.substr(5));
    if (!store) return store.error();
    return std::unique_ptr<SnapshotStore>(std::move(*store));
  }
  if (location.starts_with("s3://")) {
    Expected<S3StoreSettings> settings =
        parseS3Location(std::string_view(location).substr(5));
    if (!settings) return settings.error();
    settings->accessKey = valueOf(config, "access_key");
    settings->secretKey = valueOf(config, "secret_access_key");
    const std::string tls = valueOf(config, "use_tls");
    // Only the exact words count: an absent value or "true" means TLS, while "TRUE" or "0" is
    // refused.
    if (tls == "false") {
      settings->tls = false;
    } else if (tls.empty() || tls == "true") {
      settings->tls = true;
    } else {
      return errorf("invalid use_tls value {}: true or false", quoteText(tls));
    }
    Expected<std::unique_ptr<S3Store>> store =
        S3Store::open(std::move(*settings));
    if (!store) return store.error();
    return std::unique_ptr<SnapshotStore>(std::move(*store));
  }
  const std::size_t scheme = location.find("://");
  // Only the scheme is shown: the rest may carry credentials.
  return errorf(
      "unsupported repository location {}: fs:// or s3:// expected",
      quoteText(scheme == std::string::npos ? std::string("(no scheme)")
                                            : location.substr(0, scheme + 3)));
}

}  // namespace korvalen::snapshot
