// Backup files in an S3 bucket: upload, listing and deletion, signed with
// Signature Version 4 over libcurl.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backup/retention/s3_backend.h"
#include "backup/s3/aws_credentials.h"
#include "backup/s3/s3_endpoint.h"
#include "backup/s3/s3_http.h"
#include "config/configuration.h"
#include "config/environment_lookup.h"

namespace korvalen::s3 {

// "no such key": the object asked for is not stored.
const Error& errS3NoSuchKey();

struct S3ClientOptions {
  // A file larger than this goes up as a multipart upload of parts this
  // big (the last one shorter; larger for files beyond 10,000 parts).
  // Up to four parts go up at once, each held in memory, within 32 MiB.
  std::uint64_t partSize = 8 << 20;
  // Keys asked for per listing page; 0 leaves it to the service (1000).
  int listPageSize = 0;
  // Where the credential chain reads AWS_* variables.
  EnvironmentLookup environment = processEnvironment();
};

class S3Client final : public S3Backend {
 public:
  // "invalid S3 endpoint ..." for an endpoint that is no URL with a host.
  // Credentials are fetched at the first request. `config` is read on
  // every call and must outlive the client.
  static Expected<std::unique_ptr<S3Client>> create(
      const S3Config& config, S3ClientOptions options = {});

  // Uploads the file under buildS3Key of its base name within 30 minutes of
  // ctx; returns "s3://<bucket>/<key>". A multipart upload that fails or
  // is cancelled is aborted, so no parts stay stored.
  Expected<std::string> upload(const Context& ctx, const std::string& path);

  Expected<std::vector<BackupRef>> list(const Context& ctx) override;
  Error remove(const Context& ctx, const std::string& key) override;
  std::string buildS3Key(const std::string& name) const override;
  std::string locationName() const override;

  // The prefix with exactly one trailing "/", or empty.
  std::string listPrefix() const;

  // Objects by key, for stores that keep more than backup archives (the
  // snapshot repository). Keys are full keys, the prefix not added. A GET
  // of a key that holds nothing fails with errS3NoSuchKey() in its chain;
  // `limit` bounds what an answer may bring into memory.
  Error putObjectBytes(const Context& ctx, const std::string& key,
                       std::string_view data);
  Expected<std::string> getObject(const Context& ctx, const std::string& key,
                                  std::size_t limit);
  // `length` bytes of the object from `offset` (a Range request).
  Expected<std::string> getObjectRange(const Context& ctx,
                                       const std::string& key,
                                       std::uint64_t offset,
                                       std::size_t length);
  // Whether anything is stored under the key (a HEAD request).
  Expected<bool> objectExists(const Context& ctx, const std::string& key);
  // Every key that starts with `prefix`, through all pages, at most
  // `limit` of them.
  Expected<std::vector<std::string>> listKeys(const Context& ctx,
                                              const std::string& prefix,
                                              std::size_t limit);
  // Deleting a key that holds nothing is success, as S3 answers it.
  Error deleteObject(const Context& ctx, const std::string& key);
  const std::string& bucket() const { return config_.bucket; }
  // The backup name of a key directly under the prefix, or nothing for
  // keys in sub-directories and names that are not backup archive names.
  std::optional<std::string> backupRefForKey(const std::string& key) const;

 private:
  S3Client(const S3Config& config, S3Endpoint endpoint,
           S3ClientOptions options);

  struct Call {
    std::string method;
    std::string key;  // empty: the bucket itself
    std::vector<std::pair<std::string, std::string>> query;
    std::string_view body;
    bool hasBody = false;
    std::string what;
  };
  // What only some calls need.
  struct CallExtras {
    // More headers to send and sign, names in lower case.
    std::vector<std::pair<std::string, std::string>> headers;
    std::size_t maxAnswerBytes = 8 << 20;
    // A 404 is returned as an answer rather than as an error.
    bool notFoundIsAnswer = false;
  };
  // Signs and sends one request; an answer outside 2xx is an error with
  // the service's Code and Message.
  Expected<HttpAnswer> send(const Context& ctx, const Call& call);
  Expected<HttpAnswer> send(const Context& ctx, const Call& call,
                            const CallExtras& extras);

  // Walks a ListObjectsV2 listing of `prefix` page by page (with
  // `delimiter` "/" when `delimited`, so only the keys directly under the
  // prefix), handing each page's keys to `onPage`; an error from onPage
  // ends the walk. What a service answers is outside input: a truncated
  // page without a new continuation token ends the walk with an error
  // rather than asking for the same page again.
  Error forEachListPage(
      const Context& ctx, const std::string& prefix, bool delimited,
      const std::string& what,
      const std::function<Error(std::vector<std::string>& keys)>& onPage);

  Error putObject(const Context& ctx, int fd, std::uint64_t size,
                  const std::string& key);
  Error putMultipart(const Context& ctx, int fd, std::uint64_t size,
                     const std::string& key);
  struct PartRange {
    int number = 0;
    std::uint64_t offset = 0;
    std::size_t length = 0;
  };
  Error uploadParts(const Context& ctx, int fd, std::uint64_t size,
                    const std::string& key, const std::string& uploadId);
  Error uploadPart(const Context& ctx, int fd, const std::string& key,
                   const std::string& uploadId, PartRange range,
                   std::string& buffer, std::string& etag);
  std::uint64_t partSizeFor(std::uint64_t size) const;
  void abortMultipart(const std::string& key, const std::string& uploadId);
  std::string prefix() const;

  const S3Config& config_;
  const S3Endpoint endpoint_;
  const S3ClientOptions options_;
  CredentialChain credentials_;
};

}  // namespace korvalen::s3
