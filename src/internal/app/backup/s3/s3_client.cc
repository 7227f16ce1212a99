/*
 * Implements S3Client's requests against one bucket. Every call goes through send, which takes
 * credentials from the chain, builds a path-style or virtual-hosted URL, signs with Signature
 * Version 4 and turns answers outside 2xx into errors. upload chooses one PUT or a multipart
 * upload by file size; the multipart path spreads parts over threads sharing one descriptor and
 * one cancelable context, and aborts the upload on failure. list walks ListObjectsV2 pages and
 * keeps only backup names directly under the prefix. remove sends one DELETE. Each public
 * operation runs under its own time limit.
 */
#include "backup/s3/s3_client.h"

#include <fcntl.h>
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "backup/retention/backup_names.h"
#include "backup/s3/s3_xml.h"
#include "backup/s3/sigv4.h"
#include "config/format_bytes.h"
#include "core/errno_error.h"
#include "core/log.h"
#include "core/thread_start.h"
#include "core/unique_fd.h"

namespace korvalen::s3 {
namespace {

// Each operation wraps its context in one of these limits through withTimeout. The upload limit
// covers every part and the completion, the list limit covers every page, and the delete limit
// covers one request.
constexpr auto kUploadLimit = std::chrono::minutes(30);
constexpr auto kListLimit = std::chrono::minutes(5);
constexpr auto kDeleteLimit = std::chrono::minutes(2);
// An abort runs after the upload's own context has ended (a Ctrl-C, the
// limit), under a context of its own.
constexpr auto kAbortLimit = std::chrono::seconds(30);
// A real bucket holds a few hundred backups at most; a listing beyond this
// is a service that does not stop answering.
constexpr std::size_t kMaxListedBackups = 1000000;
// Parts in flight at once, and the memory they may hold together.
constexpr std::uint64_t kMaxParallelParts = 4;
// 32 MiB. With 8 MiB parts this budget allows 4 workers, with 16 MiB parts 2, and with 64 MiB
// parts 32/64 = 0, which uploadParts clamps up to 1.
constexpr std::uint64_t kPartMemoryBudget = 32 << 20;

// UTC time in the compact form used for x-amz-date. send takes it once per request, so the header
// and the signature use the same instant.
std::string amzDateNow() {
  return fmt::format("{:%Y%m%dT%H%M%SZ}",
                     fmt::gmtime(std::chrono::system_clock::to_time_t(
                         std::chrono::system_clock::now())));
}

// Reads exactly `length` bytes at `offset` into `buffer`.
Error readRange(int fd, std::uint64_t offset, std::size_t length,
                std::string& buffer) {
  // Resizing first gives pread storage to fill. A caller that passes the same buffer for each part
  // keeps its capacity.
  buffer.resize(length);
  std::size_t done = 0;
  while (done < length) {
    // pread reads at an explicit offset and leaves the descriptor's file position alone, so the
    // upload workers can read one fd at the same time.
    const ssize_t got = ::pread(fd, buffer.data() + done, length - done,
                                static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return errnoError("read file for upload", errno);
    }
    // End of file before `length` bytes: the size taken from fstat no longer holds.
    if (got == 0) return makeError("the file became shorter during upload");
    done += static_cast<std::size_t>(got);
  }
  return Error();
}

}  // namespace

// credentials_ is declared after options_, so options_ already holds the moved options when its
// environment is read here.
S3Client::S3Client(const S3Config& config, S3Endpoint endpoint,
                   S3ClientOptions options)
    : config_(config),
      endpoint_(std::move(endpoint)),
      options_(std::move(options)),
      credentials_(options_.environment) {}

Expected<std::unique_ptr<S3Client>> S3Client::create(const S3Config& config,
                                                     S3ClientOptions options) {
  // An endpoint error is returned unchanged, before the part size is checked.
  Expected<S3Endpoint> endpoint = resolveS3Endpoint(config);
  if (!endpoint) return endpoint.error();
  if (options.partSize == 0) return makeError("S3 part size must be positive");
  return std::unique_ptr<S3Client>(
      new S3Client(config, std::move(*endpoint), std::move(options)));
}

// Drops one trailing slash: "db/" becomes "db", and an empty prefix stays empty.
std::string S3Client::prefix() const {
  std::string prefix = config_.prefix;
  if (prefix.ends_with("/")) prefix.pop_back();
  return prefix;
}

// With prefix "db/" and name "n" the key is "db/n"; with no prefix it is just "n".
std::string S3Client::buildS3Key(const std::string& name) const {
  const std::string p = prefix();
  return p.empty() ? name : p + "/" + name;
}

std::string S3Client::locationName() const {
  const std::string p = prefix();
  return "s3://" + config_.bucket + (p.empty() ? "" : "/" + p);
}

// Used as the ListObjectsV2 prefix. The trailing slash keeps prefix "db" from also matching keys
// under "db2/".
std::string S3Client::listPrefix() const {
  const std::string p = prefix();
  return p.empty() ? p : p + "/";
}

std::optional<std::string> S3Client::backupRefForKey(
    const std::string& key) const {
  // Takes the text after the last slash, then rebuilds the key from it. With prefix "db", key
  // "db/old/n" gives name "n", but buildS3Key("n") is "db/n", which differs from the key, so keys
  // in sub-directories are rejected.
  const std::size_t slash = key.rfind('/');
  std::string name = slash == std::string::npos ? key : key.substr(slash + 1);
  if (!isBackupArchiveName(name) || buildS3Key(name) != key) {
    return std::nullopt;
  }
  return name;
}

Expected<HttpAnswer> S3Client::send(const Context& ctx, const Call& call) {
  return send(ctx, call, CallExtras());
}

Expected<HttpAnswer> S3Client::send(const Context& ctx, const Call& call,
                                    const CallExtras& extras) {
  // Called on every request; the chain keeps what it fetched. A credentials error is wrapped with
  // the call's description.
  Expected<AwsCredentials> credentials = credentials_.get(ctx);
  if (!credentials) return wrapError(credentials.error(), call.what);

  std::string host = endpoint_.host;
  std::string path;
  // Path style puts the bucket into the path; the virtual-hosted form puts it in front of the
  // endpoint's host name instead.
  if (endpoint_.pathStyle) {
    path = "/" + uriEncode(config_.bucket, false) +
           (call.key.empty() ? "" : encodeUriPath(call.key));
  } else {
    host = config_.bucket + "." + host;
    path = encodeUriPath(call.key);
  }
  // A body is signed and sent only when hasBody is set; otherwise the empty payload is hashed.
  std::string_view body = call.hasBody ? call.body : std::string_view();
  Expected<std::string> payloadHash = sha256HexOf(body);
  if (!payloadHash) return payloadHash.error();

  CanonicalRequest request;
  request.method = call.method;
  request.path = path;
  request.query = call.query;
  request.payloadHash = *payloadHash;
  // The same amzDate value goes into the header and into authorizationHeader. A second clock read
  // could cross a second boundary, and the signature would then not match the header.
  const std::string amzDate = amzDateNow();
  request.headers = {{"host", host},
                     {"x-amz-content-sha256", *payloadHash},
                     {"x-amz-date", amzDate}};
  // Temporary credentials carry a session token, which must be sent as a signed header.
  if (!credentials->sessionToken.empty()) {
    request.headers.emplace_back("x-amz-security-token",
                                 credentials->sessionToken);
  }
  // Extra headers join the signed set, which is why CallExtras asks for lower-case names.
  for (const auto& header : extras.headers) request.headers.push_back(header);
  if (call.hasBody) {
    Expected<std::string> md5 = contentMd5(body);
    if (!md5) return md5.error();
    request.headers.emplace_back("content-md5", *md5);
  }
  Expected<std::string> authorization = authorizationHeader(
      *credentials, request, amzDate, signingRegion(config_), "s3");
  if (!authorization) return authorization.error();

  HttpExchange exchange;
  exchange.method = call.method;
  // Built by the same function that the signing step applies to call.query, so the URL's query
  // matches the signed one.
  const std::string query = canonicalQueryString(call.query);
  exchange.url = endpoint_.scheme() + "://" + host + path +
                 (query.empty() ? "" : "?" + query);
  // Host too: it is sent exactly as signed, also where libcurl would leave
  // out a default port.
  for (const auto& [name, value] : request.headers) {
    // Each signed header goes out as a "name: value" line, in the order it was signed.
    exchange.headers.push_back(name + ": " + value);
  }
  exchange.headers.push_back("Authorization: " + *authorization);
  exchange.body = body;
  exchange.hasBody = call.hasBody;
  exchange.what = call.what;
  exchange.maxAnswerBytes = extras.maxAnswerBytes;
  Expected<HttpAnswer> answer = exchangeHttp(ctx, exchange);
  if (!answer) return answer.error();
  // Only callers that set notFoundIsAnswer see a 404 as an answer; everyone else gets it as an
  // error below.
  if (answer->status == 404 && extras.notFoundIsAnswer) return answer;
  // An error body the XML parser understands gives "what: Code: Message (HTTP 403)"; any other
  // body gives "what: HTTP status 403".
  if (answer->status < 200 || answer->status >= 300) {
    if (std::optional<S3ErrorText> error = parseS3Error(answer->body)) {
      return errorf("{}: {}: {} (HTTP {})", call.what, error->code,
                    error->message, answer->status);
    }
    return errorf("{}: HTTP status {}", call.what, answer->status);
  }
  return answer;
}

Expected<std::string> S3Client::upload(const Context& ctx,
                                       const std::string& path) {
  // UniqueFd closes the descriptor on every return path below.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    return wrapError(fileError("open", path, errno),
                     "failed to open file for upload");
  }
  // Only the base name is kept: "/var/x/n" goes up under buildS3Key("n").
  const std::string name = std::filesystem::path(path).filename().string();
  const std::string key = buildS3Key(name);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    return wrapError(fileError("stat", path, errno), "failed to stat file");
  }
  // The size is taken once here; if the file shrinks afterwards, readRange reports it.
  const auto size = static_cast<std::uint64_t>(info.st_size);
  log::info(fmt::format("Uploading {} ({}) to s3://{}/{}", name,
                        formatBytes(info.st_size), config_.bucket, key));
  // One limit for the whole upload. The abort after a failure does not run under it.
  ContextAndCancel limited = withTimeout(ctx, kUploadLimit);
  // With the default 8 MiB part size, an 8 MiB file goes up in one PUT and a file one byte longer
  // goes up in parts; an empty file is a PUT with an empty body.
  Error err = size <= options_.partSize
                  ? putObject(limited.context, fd.get(), size, key)
                  : putMultipart(limited.context, fd.get(), size, key);
  if (err) return wrapError(err, "failed to upload to S3");
  const std::string location = "s3://" + config_.bucket + "/" + key;
  log::info("Upload complete: " + location);
  return location;
}

Error S3Client::putObject(const Context& ctx, int fd, std::uint64_t size,
                          const std::string& key) {
  std::string buffer;
  // The whole file is held in memory, at most partSize bytes.
  if (Error err = readRange(fd, 0, size, buffer)) return err;
  Call call{.method = "PUT",
            .key = key,
            .query = {},
            .body = buffer,
            .hasBody = true,
            .what = fmt::format("PUT s3://{}/{}", config_.bucket, key)};
  Expected<HttpAnswer> answer = send(ctx, call);
  return answer ? Error() : answer.error();
}

Error S3Client::putMultipart(const Context& ctx, int fd, std::uint64_t size,
                             const std::string& key) {
  const std::string object = fmt::format("s3://{}/{}", config_.bucket, key);
  // POST with ?uploads opens the upload; the answer's body carries the UploadId that every later
  // request names.
  Call initiate{.method = "POST",
                .key = key,
                .query = {{"uploads", ""}},
                .body = {},
                .hasBody = false,
                .what = "create multipart upload of " + object};
  Expected<HttpAnswer> answer = send(ctx, initiate);
  if (!answer) return answer.error();
  Expected<std::string> uploadId = parseUploadId(answer->body);
  if (!uploadId) return wrapError(uploadId.error(), initiate.what);
  log::debug(
      fmt::format("Started multipart upload of {} in parts of {}", object,
                  formatBytes(static_cast<std::int64_t>(options_.partSize))));
  // Any error from the parts or the completion aborts the upload, so no stored parts are left
  // behind.
  if (Error err = uploadParts(ctx, fd, size, key, *uploadId)) {
    abortMultipart(key, *uploadId);
    return err;
  }
  return Error();
}

Error S3Client::uploadPart(const Context& ctx, int fd, const std::string& key,
                           const std::string& uploadId, PartRange range,
                           std::string& buffer, std::string& etag) {
  // The worker's buffer is refilled for each part it claims.
  if (Error err = readRange(fd, range.offset, range.length, buffer)) return err;
  Call part{.method = "PUT",
            .key = key,
            .query = {{"partNumber", std::to_string(range.number)},
                      {"uploadId", uploadId}},
            .body = buffer,
            .hasBody = true,
            .what = fmt::format("upload part {} of s3://{}/{}", range.number,
                                config_.bucket, key)};
  Expected<HttpAnswer> answer = send(ctx, part);
  if (!answer) return answer.error();
  // The ETag of every part is needed later to complete the upload, so an answer without one is an
  // error.
  etag = answer->header("etag");
  if (etag.empty()) return errorf("{}: the answer carries no ETag", part.what);
  return Error();
}

// A 100 GiB file (107374182400 bytes) needs parts of 10737419 bytes, rounded up to 11 MiB, which
// exceeds the default 8 MiB. An 80 MiB file needs only 8389 bytes, which rounds to 1 MiB, so the
// configured size wins.
std::uint64_t S3Client::partSizeFor(std::uint64_t size) const {
  // A multipart upload has at most 10,000 parts: a file too large for the
  // configured size gets parts just large enough (whole MiB).
  constexpr std::uint64_t kMaxParts = 10000;
  constexpr std::uint64_t kMiB = 1 << 20;
  const std::uint64_t needed = (size + kMaxParts - 1) / kMaxParts;
  return std::max(options_.partSize, (needed + kMiB - 1) / kMiB * kMiB);
}

Error S3Client::uploadParts(const Context& ctx, int fd, std::uint64_t size,
                            const std::string& key,
                            const std::string& uploadId) {
  const std::uint64_t partSize = partSizeFor(size);
  // A 20 MiB file in 8 MiB parts makes 3 parts, the last one 4 MiB. Workers are then min(32/8, 4,
  // 3) = 3.
  const std::uint64_t count = (size + partSize - 1) / partSize;
  // Parts go up side by side, each worker holding one part: as many
  // workers as the memory budget allows, at least one.
  const auto workers = static_cast<int>(std::clamp<std::uint64_t>(
      kPartMemoryBudget / partSize, 1,
      std::min<std::uint64_t>(kMaxParallelParts, count)));
  // The first failure cancels this child context, which stops the other workers' transfers without
  // ending the caller's ctx.
  ContextAndCancel group = withCancel(ctx);
  // Guards next, failed, failure and the writes into parts.
  std::mutex mutex;
  std::uint64_t next = 0;
  bool failed = false;
  Error failure;
  // Indexed by part number minus one, so the completion lists parts in order whatever order they
  // finish in.
  std::vector<CompletedPart> parts(count);
  // Each worker claims the next part under the lock, then uploads it outside the lock, so parts
  // are claimed in turn but uploaded side by side.
  auto work = [&] {
    std::string buffer;
    for (;;) {
      PartRange range;
      {
        std::lock_guard lock(mutex);
        // Stops once every part is claimed, or as soon as any worker has failed.
        if (failed || next == count) return;
        range.number = static_cast<int>(next + 1);
        range.offset = next * partSize;
        range.length =
            static_cast<std::size_t>(std::min(partSize, size - range.offset));
        next++;
      }
      std::string etag;
      Error err =
          uploadPart(group.context, fd, key, uploadId, range, buffer, etag);
      std::lock_guard lock(mutex);
      if (err) {
        // The first failure is the upload's; the others it caused (the
        // cancelled transfers) say nothing more.
        if (failed) {
          consumeError(std::move(err));
        } else {
          failed = true;
          failure = std::move(err);
          group.cancel();
        }
        return;
      }
      // Each slot is written by the one worker that claimed that number.
      parts[static_cast<std::size_t>(range.number - 1)] = {range.number, etag};
    }
  };
  std::vector<std::thread> threads;
  // Starts workers - 1 threads, because the calling thread works as the last worker.
  for (int i = 1; i < workers; i++) {
    Expected<std::thread> thread = startThread(work);
    // Fewer workers only make the upload slower.
    if (!thread) {
      consumeError(thread.error());
      break;
    }
    threads.push_back(std::move(*thread));
  }
  work();
  // After every join, no other thread touches failed, failure or parts, so they are read without
  // the lock.
  for (std::thread& thread : threads) thread.join();
  if (failed) return failure;
  // A caller's context that ended after the last part still stops the completion, and putMultipart
  // then aborts the upload.
  if (Error err = ctx.err()) return err;

  const std::string object = fmt::format("s3://{}/{}", config_.bucket, key);
  const std::string body = completeMultipartBody(parts);
  Call complete{.method = "POST",
                .key = key,
                .query = {{"uploadId", uploadId}},
                .body = body,
                .hasBody = true,
                .what = "complete multipart upload of " + object};
  Expected<HttpAnswer> answer = send(ctx, complete);
  if (!answer) return answer.error();
  // The service may answer 200 and still report a failure in the body.
  if (std::optional<S3ErrorText> error = parseS3Error(answer->body)) {
    return errorf("{}: {}: {}", complete.what, error->code, error->message);
  }
  return Error();
}

void S3Client::abortMultipart(const std::string& key,
                              const std::string& uploadId) {
  // A context of its own, since the upload's ctx may already be cancelled or past its limit when
  // an abort is needed.
  ContextAndCancel own = withTimeout(Context::background(), kAbortLimit);
  Call abort{.method = "DELETE",
             .key = key,
             .query = {{"uploadId", uploadId}},
             .body = {},
             .hasBody = false,
             .what = fmt::format("abort multipart upload of s3://{}/{}",
                                 config_.bucket, key)};
  Expected<HttpAnswer> answer = send(own.context, abort);
  // An abort failure is only logged; putMultipart still returns the upload's own error.
  if (!answer) {
    log::warn(
        "Failed to abort the multipart upload; its parts may stay "
        "stored until the bucket's lifecycle rules remove them: " +
        answer.error().message());
    return;
  }
  log::debug("Aborted multipart upload of s3://" + config_.bucket + "/" + key);
}

Error S3Client::forEachListPage(
    const Context& ctx, const std::string& prefix, bool delimited,
    const std::string& what,
    const std::function<Error(std::vector<std::string>& keys)>& onPage) {
  // Empty on the first request; each later request sends the token from the previous page.
  std::string token;
  for (;;) {
    Call call{.method = "GET",
              .key = {},
              .query = {{"list-type", "2"}},
              .body = {},
              .hasBody = false,
              .what = what};
    // The delimiter is added only for a delimited walk; list asks for one so that keys deeper
    // under the prefix do not come back as keys.
    if (delimited) call.query.emplace_back("delimiter", "/");
    if (!prefix.empty()) call.query.emplace_back("prefix", prefix);
    // max-keys is sent only when configured; 0 leaves the page size to the service.
    if (options_.listPageSize > 0) {
      call.query.emplace_back("max-keys",
                              std::to_string(options_.listPageSize));
    }
    if (!token.empty()) call.query.emplace_back("continuation-token", token);
    Expected<HttpAnswer> answer = send(ctx, call);
    if (!answer) return answer.error();
    Expected<ListPage> page = parseListPage(answer->body);
    if (!page) return page.error();
    // An error from onPage ends the walk before the next page is asked for.
    if (Error err = onPage(page->keys)) return err;
    if (!page->truncated) return Error();
    if (page->nextContinuationToken.empty()) {
      return errorf("a truncated page carries no continuation token");
    }
    // A token equal to the one just sent would ask for the same page again, without end.
    if (page->nextContinuationToken == token) {
      return errorf("the service repeated its continuation token");
    }
    token = page->nextContinuationToken;
  }
}

Expected<std::vector<BackupRef>> S3Client::list(const Context& ctx) {
  ContextAndCancel limited = withTimeout(ctx, kListLimit);
  const std::string prefix = listPrefix();
  log::debug(
      fmt::format("Listing backups in s3://{}/{}", config_.bucket, prefix));
  std::vector<BackupRef> backups;
  Error err = forEachListPage(
      limited.context, prefix, /*delimited=*/true,
      fmt::format("list s3://{}/{}", config_.bucket, prefix),
      [&](std::vector<std::string>& keys) -> Error {
        for (const std::string& key : keys) {
          // Only keys directly under the prefix that are backup archive names become BackupRefs;
          // other objects are skipped.
          if (std::optional<std::string> name = backupRefForKey(key)) {
            backups.push_back(BackupRef{std::move(*name)});
          }
        }
        // What the listing holds stays bounded.
        if (backups.size() > kMaxListedBackups) {
          return errorf("more than {} backups listed", kMaxListedBackups);
        }
        return Error();
      });
  if (err) {
    // The wrapped message names the bucket and prefix that were listed.
    return wrapf(std::move(err), "failed to list backups in s3://{}/{}",
                 config_.bucket, prefix);
  }
  return backups;
}

Error S3Client::remove(const Context& ctx, const std::string& key) {
  ContextAndCancel limited = withTimeout(ctx, kDeleteLimit);
  // The key is sent as given; buildS3Key is not applied here.
  Call call{.method = "DELETE",
            .key = key,
            .query = {},
            .body = {},
            .hasBody = false,
            .what = fmt::format("DELETE s3://{}/{}", config_.bucket, key)};
  // A 404 is not let through here, so deleting a key follows whatever status the service returns.
  Expected<HttpAnswer> answer = send(limited.context, call);
  if (!answer) {
    return wrapf(answer.error(), "failed to delete s3://{}/{}", config_.bucket,
                 key);
  }
  return Error();
}

}  // namespace korvalen::s3
