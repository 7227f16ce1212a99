// The XML answers of an S3 server: an error document (also in the 200
// answer of a multipart completion), a ListObjectsV2 page and a multipart
// initiation. Input: the client's prefix on the first line, the answer
// after it. What a listing yields is only ever a backup name directly under
// the prefix, whatever keys the server names.
#include <string>

#include "backup/retention/backup_names.h"
#include "backup/s3/s3_client.h"
#include "backup/s3/s3_xml.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace korvalen;
  using namespace korvalen::s3;
  const fuzz::TwoParts input = fuzz::splitAtNewline(fuzz::bytes(data, size));
  const std::string body(input.rest);

  (void)parseS3Error(body);

  if (Expected<std::string> uploadId = parseUploadId(body)) {
    FUZZ_CHECK(!uploadId->empty());
  } else {
    FUZZ_CHECK(!uploadId.error().message().empty());
  }

  Expected<ListPage> page = parseListPage(body);
  if (!page) {
    FUZZ_CHECK(!page.error().message().empty());
    return 0;
  }
  S3Config config;
  config.bucket = "bucket";
  config.prefix = std::string(input.first);
  config.endpoint = "http://127.0.0.1:9";
  S3ClientOptions options;
  options.environment = [](const std::string&) { return std::string(); };
  Expected<std::unique_ptr<S3Client>> client =
      S3Client::create(config, options);
  FUZZ_CHECK(client.ok());
  const std::string under = (*client)->listPrefix();
  for (const std::string& key : page->keys) {
    const std::optional<std::string> name = (*client)->backupRefForKey(key);
    if (!name) continue;
    FUZZ_CHECK(isBackupArchiveName(*name));
    FUZZ_CHECK(name->find('/') == std::string::npos);
    FUZZ_CHECK(key.size() == under.size() + name->size());
    FUZZ_CHECK(key.starts_with(under) && key.ends_with(*name));
  }
  return 0;
}
