// A snapshot store in an S3 bucket ("s3://host[:port]/bucket[/prefix]"):
// each object is a key under the prefix, through the backup's S3 client
// (Signature Version 4 over libcurl).
//
// S3 cannot refuse a write to a taken key in general, so create() looks
// first and writes second: the repository only creates objects whose
// names are content hashes or fresh random identifiers, where two writers
// of one name write the same thing.
#pragma once

#include <memory>
#include <string>

#include "backup/s3/s3_client.h"
#include "config/configuration.h"
#include "snapshot/store/snapshot_store.h"

namespace korvalen::snapshot {

struct S3StoreSettings {
  std::string host;  // "host" or "host:port"
  std::string bucket;
  std::string prefix;  // without slashes at its ends; may be empty
  bool tls = true;
  // Empty: the usual AWS sources (environment, shared file, metadata).
  std::string accessKey;
  std::string secretKey;
};

class S3Store final : public SnapshotStore {
 public:
  static Expected<std::unique_ptr<S3Store>> open(S3StoreSettings settings);

  std::string location() const override;
  Error put(const Context& ctx, const std::string& name,
            std::string_view data) override;
  Error create(const Context& ctx, const std::string& name,
               std::string_view data) override;
  Expected<std::string> get(const Context& ctx, const std::string& name,
                            std::uint64_t limit) override;
  Expected<std::string> getRange(const Context& ctx, const std::string& name,
                                 std::uint64_t offset,
                                 std::uint64_t length) override;
  Expected<std::vector<std::string>> list(const Context& ctx,
                                          const std::string& prefix) override;
  Error remove(const Context& ctx, const std::string& name) override;
  Expected<bool> holdsNothing(const Context& ctx) override;

 private:
  explicit S3Store(S3StoreSettings settings);

  std::string keyOf(const std::string& name) const;
  Error notFoundIfMissing(const Error& err, const std::string& name) const;

  S3StoreSettings settings_;
  // Read by the client on every call: it lives as long as the store.
  S3Config config_;
  std::unique_ptr<s3::S3Client> client_;
};

}  // namespace korvalen::snapshot
