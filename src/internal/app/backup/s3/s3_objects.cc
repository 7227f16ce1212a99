// The S3 client's object calls by key: what a store of many small and
// mid-sized objects (the snapshot repository) needs besides uploads of
// whole archive files.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "backup/s3/s3_client.h"
#include "backup/s3/s3_xml.h"

namespace korvalen::s3 {
namespace {

// One object's transfer; pack files of the repository are the largest.
constexpr auto kObjectTransferLimit = std::chrono::minutes(10);
// The shorter limit also bounds the HEAD in objectExists.
constexpr auto kObjectListLimit = std::chrono::minutes(5);

}  // namespace

// A single static sentinel, so callers can recognise a missing key by this error however the
// message around it was worded.
const Error& errS3NoSuchKey() {
  static const Error err = sentinelError("no such key");
  return err;
}

// The answer body is discarded; whatever send returns without an error counts as stored.
Error S3Client::putObjectBytes(const Context& ctx, const std::string& key,
                               std::string_view data) {
  ContextAndCancel limited = withTimeout(ctx, kObjectTransferLimit);
  Call call{.method = "PUT",
            .key = key,
            .query = {},
            .body = data,
            .hasBody = true,
            .what = fmt::format("PUT s3://{}/{}", config_.bucket, key)};
  Expected<HttpAnswer> answer = send(limited.context, call);
  return answer ? Error() : answer.error();
}

// notFoundIsAnswer makes send return a 404 as an answer, which is turned here into the no-such-key
// sentinel. A body longer than limit ends the exchange with an oversize error.
Expected<std::string> S3Client::getObject(const Context& ctx,
                                          const std::string& key,
                                          std::size_t limit) {
  ContextAndCancel limited = withTimeout(ctx, kObjectTransferLimit);
  Call call{.method = "GET",
            .key = key,
            .query = {},
            .body = {},
            .hasBody = false,
            .what = fmt::format("GET s3://{}/{}", config_.bucket, key)};
  CallExtras extras;
  extras.maxAnswerBytes = limit;
  extras.notFoundIsAnswer = true;
  Expected<HttpAnswer> answer = send(limited.context, call, extras);
  if (!answer) return answer.error();
  if (answer->status == 404) {
    return wrapWithText(errS3NoSuchKey(), call.what + ": no such key");
  }
  return std::move(answer->body);
}

Expected<std::string> S3Client::getObjectRange(const Context& ctx,
                                               const std::string& key,
                                               std::uint64_t offset,
                                               std::size_t length) {
  // A zero length returns early, before any request. Without it, the range end offset + length - 1
  // would fall before the start, or underflow when offset is 0.
  if (length == 0) return std::string();
  ContextAndCancel limited = withTimeout(ctx, kObjectTransferLimit);
  Call call{.method = "GET",
            .key = key,
            .query = {},
            .body = {},
            .hasBody = false,
            .what = fmt::format("GET s3://{}/{} bytes {}+{}", config_.bucket,
                                key, offset, length)};
  CallExtras extras;
  // The range is inclusive: offset 100 and length 50 ask for bytes=100-149. Under the cap below, a
  // 10-byte range still allows 65,536 bytes, while 1,048,576 bytes allows 1,048,577.
  extras.headers = {
      {"range", fmt::format("bytes={}-{}", offset, offset + length - 1)}};
  // A service that ignores the range answers with the whole object: one
  // byte more than asked is enough to notice. An error document may be
  // longer than a short range.
  extras.maxAnswerBytes = std::max<std::size_t>(length + 1, 64 << 10);
  extras.notFoundIsAnswer = true;
  Expected<HttpAnswer> answer = send(limited.context, call, extras);
  if (!answer) return answer.error();
  if (answer->status == 404) {
    return wrapWithText(errS3NoSuchKey(), call.what + ": no such key");
  }
  // Only a partial-content answer of exactly the asked length is accepted; a whole-object 200, or
  // a short body at the object's end, becomes an error.
  if (answer->status != 206 || answer->body.size() != length) {
    return errorf("{}: the service answered {} bytes with HTTP {}", call.what,
                  answer->body.size(), answer->status);
  }
  return std::move(answer->body);
}

Expected<bool> S3Client::objectExists(const Context& ctx,
                                      const std::string& key) {
  ContextAndCancel limited = withTimeout(ctx, kObjectListLimit);
  Call call{.method = "HEAD",
            .key = key,
            .query = {},
            .body = {},
            .hasBody = false,
            .what = fmt::format("HEAD s3://{}/{}", config_.bucket, key)};
  CallExtras extras;
  extras.notFoundIsAnswer = true;
  Expected<HttpAnswer> answer = send(limited.context, call, extras);
  if (!answer) return answer.error();
  // Any answer send returns other than 404 counts as the object being there.
  return answer->status != 404;
}

Expected<std::vector<std::string>> S3Client::listKeys(const Context& ctx,
                                                      const std::string& prefix,
                                                      std::size_t limit) {
  ContextAndCancel limited = withTimeout(ctx, kObjectListLimit);
  const std::string what =
      fmt::format("list s3://{}/{}", config_.bucket, prefix);
  std::vector<std::string> keys;
  Error err =
      forEachListPage(limited.context, prefix, /*delimited=*/false, what,
                      [&](std::vector<std::string>& page) -> Error {
                        for (std::string& key : page)
                          keys.push_back(std::move(key));
                        if (keys.size() > limit)
                          return errorf("more than {} keys", limit);
                        return Error();
                      });
  if (err) return wrapError(std::move(err), "failed to " + what);
  return keys;
}

// Delegates to remove, which runs the same delete under the caller's context.
Error S3Client::deleteObject(const Context& ctx, const std::string& key) {
  return remove(ctx, key);
}

}  // namespace korvalen::s3
