/*
 * Stores named objects in an S3 bucket, each name becoming a key under an optional prefix. open
 * checks that a host and a bucket are given, then builds a client whose environment lookup puts
 * the configured keys in place of the process's own. Reads map a missing key to errObjectNotFound,
 * and create refuses a name whose object already exists. list and holdsNothing work on the keys
 * under the prefix, and list strips that prefix from each key before returning it.
 */
#include "snapshot/s3/s3_store.h"

#include <fmt/format.h>

#include "config/environment_lookup.h"

namespace korvalen::snapshot {
namespace {

// A repository of many terabytes still has far fewer objects.
constexpr std::size_t kMaxListedObjects = 10000000;

}  // namespace

S3Store::S3Store(S3StoreSettings settings) : settings_(std::move(settings)) {
  config_.bucket = settings_.bucket;
  config_.prefix = settings_.prefix;
  // The tls setting alone picks the scheme put in front of the host.
  config_.endpoint = (settings_.tls ? "https://" : "http://") + settings_.host;
}

Expected<std::unique_ptr<S3Store>> S3Store::open(S3StoreSettings settings) {
  if (settings.host.empty() || settings.bucket.empty()) {
    return makeError(
        "invalid S3 repository location: it names no host or no bucket");
  }
  std::unique_ptr<S3Store> store(new S3Store(std::move(settings)));
  s3::S3ClientOptions options;
  // Keys given with the location take the place of the environment's;
  // everything else of the usual credential chain stays.
  const std::string accessKey = store->settings_.accessKey;
  const std::string secretKey = store->settings_.secretKey;
  EnvironmentLookup process = processEnvironment();
  // The lambda keeps its own copies of the keys and of the process lookup, so it stays usable
  // after open returns. When an access key is configured, AWS_SESSION_TOKEN reads as empty, so a
  // session token from the process is never paired with that key. The secret is replaced only when
  // one is given.
  options.environment = [accessKey, secretKey,
                         process](const std::string& name) -> std::string {
    if (name == "AWS_ACCESS_KEY_ID" && !accessKey.empty()) return accessKey;
    if (name == "AWS_SECRET_ACCESS_KEY" && !secretKey.empty()) {
      return secretKey;
    }
    if (name == "AWS_SESSION_TOKEN" && !accessKey.empty()) return {};
    return process(name);
  };
  Expected<std::unique_ptr<s3::S3Client>> client =
      s3::S3Client::create(store->config_, std::move(options));
  if (!client) return client.error();
  store->client_ = std::move(*client);
  return store;
}

std::string S3Store::location() const {
  return "s3://" + settings_.host + "/" + settings_.bucket +
         (settings_.prefix.empty() ? "" : "/" + settings_.prefix);
}

std::string S3Store::keyOf(const std::string& name) const {
  return settings_.prefix.empty() ? name : settings_.prefix + "/" + name;
}

Error S3Store::put(const Context& ctx, const std::string& name,
                   std::string_view data) {
  return client_->putObjectBytes(ctx, keyOf(name), data);
}

Error S3Store::create(const Context& ctx, const std::string& name,
                      std::string_view data) {
  // An error from the existence check is returned as it is, and nothing is written.
  Expected<bool> exists = client_->objectExists(ctx, keyOf(name));
  if (!exists) return exists.error();
  if (*exists) {
    return wrapWithText(errObjectExists(), fmt::format("object {} exists in {}",
                                                       name, location()));
  }
  return put(ctx, name, data);
}

Error S3Store::notFoundIfMissing(const Error& err,
                                 const std::string& name) const {
  // Only a missing-key error is turned into errObjectNotFound, with text naming the object and the
  // location. Every other error passes through unchanged.
  if (isError(err, s3::errS3NoSuchKey())) {
    return wrapWithText(
        errObjectNotFound(),
        fmt::format("object {} not found in {}", name, location()));
  }
  return err;
}

Expected<std::string> S3Store::get(const Context& ctx, const std::string& name,
                                   std::uint64_t limit) {
  Expected<std::string> data =
      client_->getObject(ctx, keyOf(name), static_cast<std::size_t>(limit));
  if (!data) return notFoundIfMissing(data.error(), name);
  return data;
}

Expected<std::string> S3Store::getRange(const Context& ctx,
                                        const std::string& name,
                                        std::uint64_t offset,
                                        std::uint64_t length) {
  // A range longer than kDefaultObjectLimit is refused before any request is made.
  if (length > kDefaultObjectLimit) {
    return errorf("range of {} bytes asked of {}: too large", length, name);
  }
  Expected<std::string> data = client_->getObjectRange(
      ctx, keyOf(name), offset, static_cast<std::size_t>(length));
  if (!data) return notFoundIfMissing(data.error(), name);
  return data;
}

Expected<std::vector<std::string>> S3Store::list(const Context& ctx,
                                                 const std::string& prefix) {
  const std::string base =
      settings_.prefix.empty() ? "" : settings_.prefix + "/";
  // The prefix is relative to the store prefix. For example, store prefix "r" and prefix "packs/"
  // ask for "r/packs/", and the key "r/packs/x" comes back as "packs/x". Keys that do not start
  // with the base are dropped.
  Expected<std::vector<std::string>> keys =
      client_->listKeys(ctx, base + prefix, kMaxListedObjects);
  if (!keys) return keys.error();
  std::vector<std::string> names;
  names.reserve(keys->size());
  for (std::string& key : *keys) {
    if (key.starts_with(base)) names.push_back(key.substr(base.size()));
  }
  return names;
}

Error S3Store::remove(const Context& ctx, const std::string& name) {
  return client_->deleteObject(ctx, keyOf(name));
}

// Any key under the store prefix makes this false, whatever the key is. That matches the rule that
// only an empty location counts as holding no repository.
Expected<bool> S3Store::holdsNothing(const Context& ctx) {
  const std::string base =
      settings_.prefix.empty() ? "" : settings_.prefix + "/";
  // Asked only when no repository configuration is found there.
  Expected<std::vector<std::string>> keys =
      client_->listKeys(ctx, base, kMaxListedObjects);
  if (!keys) return keys.error();
  return keys->empty();
}

}  // namespace korvalen::snapshot
