// The client against a real S3 server (s3rver behind a front that checks
// every signature, tests/support/s3_peer.py), each object read back by an
// independent client (boto3).
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <random>
#include <thread>

#include "backup/s3/s3_client.h"
#include "support/log_capture.h"
#include "support/s3_peer.h"
#include "support/test_files.h"

namespace korvalen::s3 {
namespace s3_server_test {

using testing::S3Peer;
using testing::TempDir;

constexpr std::uint64_t kPartSize = 5 << 20;  // the service's smallest part

std::string randomBytes(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator());
  return bytes;
}

struct ClientSetup {
  S3Config config;
  std::map<std::string, std::string> variables;
  std::unique_ptr<S3Client> client;
};

std::unique_ptr<ClientSetup> clientFor(
    const std::string& prefix, const std::string& bucket = S3Peer::kBucket,
    const std::string& secret = S3Peer::kSecretKey, int listPageSize = 0) {
  auto setup = std::make_unique<ClientSetup>();
  setup->config.bucket = bucket;
  setup->config.prefix = prefix;
  setup->config.endpoint = S3Peer::shared().endpoint();
  setup->variables = {{"AWS_ACCESS_KEY_ID", S3Peer::kAccessKey},
                      {"AWS_SECRET_ACCESS_KEY", secret},
                      {"AWS_EC2_METADATA_DISABLED", "true"}};
  S3ClientOptions options;
  options.partSize = kPartSize;
  options.listPageSize = listPageSize;
  const auto* variables = &setup->variables;
  options.environment = [variables](const std::string& name) {
    const auto found = variables->find(name);
    return found == variables->end() ? std::string() : found->second;
  };
  Expected<std::unique_ptr<S3Client>> client =
      S3Client::create(setup->config, options);
  if (!client) throw std::runtime_error(client.error().message());
  setup->client = std::move(*client);
  return setup;
}

std::vector<std::string> names(const std::vector<BackupRef>& refs) {
  std::vector<std::string> result;
  for (const BackupRef& ref : refs) result.push_back(ref.name);
  std::sort(result.begin(), result.end());
  return result;
}

TEST(S3ClientAgainstServer, UploadsReadBackByteForByteWithDigestsOnEveryBody) {
  TempDir dir;
  auto setup = clientFor("uploads/");
  struct Case {
    const char* name;
    std::size_t size;
    int parts;  // 0: a single PUT
  };
  const Case cases[] = {
      {"korvalen_backup_20250101_000000.tar.gz", 0, 0},
      {"korvalen_backup_20250101_000001.tar.gz", 1000, 0},
      {"korvalen_backup_20250101_000002.tar.gz", kPartSize, 0},
      {"korvalen_backup_20250101_000003.tar.gz.enc", 3 * kPartSize + 17, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string content = randomBytes(c.size, c.size);
    const std::string path = dir.join(c.name);
    testing::writeTestFile(path, content);
    const std::size_t before = S3Peer::shared().requests().size();
    testing::LogCapture log;
    Expected<std::string> location =
        setup->client->upload(Context::background(), path);
    ASSERT_TRUE(location) << location.error().message();
    const std::string key = std::string("uploads/") + c.name;
    EXPECT_EQ(*location, std::string("s3://korvalen-test/") + key);
    EXPECT_EQ(S3Peer::shared().objectBytes(key), content);
    const std::vector<std::string> info = log.messages("info");
    ASSERT_EQ(info.size(), 2u);
    EXPECT_TRUE(info[0].starts_with(std::string("Uploading ") + c.name + " ("))
        << info[0];
    EXPECT_TRUE(info[0].ends_with(") to s3://korvalen-test/" + key)) << info[0];
    EXPECT_EQ(info[1], "Upload complete: " + *location);

    const std::vector<nlohmann::json> requests = S3Peer::shared().requests();
    int partRequests = 0;
    for (std::size_t i = before; i < requests.size(); i++) {
      const nlohmann::json& request = requests[i];
      if (request["path"] != "/korvalen-test/" + key) continue;
      if (request["method"] == "PUT" || request["body_bytes"] != 0) {
        EXPECT_TRUE(request["content_md5"].get<bool>()) << request.dump();
      }
      if (request["query"].get<std::string>().find("partNumber=") !=
          std::string::npos) {
        partRequests++;
      }
    }
    EXPECT_EQ(partRequests, c.parts);
  }
  EXPECT_TRUE(S3Peer::shared().openUploads().empty());
}

TEST(S3ClientAgainstServer, ListingSeesOnlyBackupsDirectlyUnderThePrefix) {
  TempDir dir;
  struct Case {
    const char* prefix;
    const char* bucket;
  };
  const Case cases[] = {{"listing", S3Peer::kBucket},
                        {"", S3Peer::kTopLevelBucket}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bucket);
    // Two keys per page: five backups and the other keys take several
    // pages and continuation tokens.
    auto setup = clientFor(c.prefix, c.bucket, S3Peer::kSecretKey, 2);
    std::vector<std::string> expected;
    for (int i = 0; i < 5; i++) {
      const std::string name =
          "korvalen_backup_2025010" + std::to_string(i + 1) + "_120000.tar.gz";
      expected.push_back(name);
      testing::writeTestFile(dir.join(name), "backup " + name);
      Expected<std::string> uploaded =
          setup->client->upload(Context::background(), dir.join(name));
      ASSERT_TRUE(uploaded) << uploaded.error().message();
    }
    const std::string base = setup->client->listPrefix();
    testing::writeTestFile(dir.join("notes.txt"), "not a backup");
    for (const std::string& other :
         {base + "notes.txt",
          base + "old/korvalen_backup_20240101_120000.tar.gz",
          base + "korvalen_backup_20251399_000000.tar.gz"}) {
      testing::ProcessResult put = S3Peer::shared().tool(
          {"put", other, dir.join("notes.txt")}, c.bucket);
      ASSERT_EQ(put.exitStatus, 0) << put.err;
    }
    const std::size_t before = S3Peer::shared().requests().size();
    Expected<std::vector<BackupRef>> listed =
        setup->client->list(Context::background());
    ASSERT_TRUE(listed) << listed.error().message();
    EXPECT_EQ(names(*listed), expected);
    int continued = 0;
    const std::vector<nlohmann::json> requests = S3Peer::shared().requests();
    for (std::size_t i = before; i < requests.size(); i++) {
      if (requests[i]["query"].get<std::string>().find("continuation-token=") !=
          std::string::npos) {
        continued++;
      }
    }
    EXPECT_GE(continued, 2);

    const std::string gone = setup->client->buildS3Key(expected[0]);
    ASSERT_FALSE(setup->client->remove(Context::background(), gone));
    testing::ProcessResult keys =
        S3Peer::shared().tool({"keys", base}, c.bucket);
    ASSERT_EQ(keys.exitStatus, 0) << keys.err;
    EXPECT_EQ(keys.out.find(gone + "\n"), std::string::npos);
    EXPECT_NE(keys.out.find(setup->client->buildS3Key(expected[1]) + "\n"),
              std::string::npos);
    Expected<std::vector<BackupRef>> after =
        setup->client->list(Context::background());
    ASSERT_TRUE(after) << after.error().message();
    EXPECT_EQ(names(*after),
              std::vector<std::string>(expected.begin() + 1, expected.end()));
  }
}

TEST(S3ClientAgainstServer,
     AWrongSecretIsRefusedWithTheServersMessageAndNoSecret) {
  TempDir dir;
  const std::string secret = "WRONG-secret-value-4711";
  const std::string token = "session-token-value-0815";
  auto setup = clientFor("refused", S3Peer::kBucket, secret);
  setup->variables["AWS_SESSION_TOKEN"] = token;
  testing::writeTestFile(dir.join("korvalen_backup_20250101_000000.tar.gz"),
                         randomBytes(kPartSize + 1, 7));
  testing::LogCapture log;
  std::vector<std::string> errors;
  Expected<std::string> uploaded =
      setup->client->upload(Context::background(),
                            dir.join("korvalen_backup_20250101_000000.tar.gz"));
  ASSERT_FALSE(uploaded);
  errors.push_back(uploaded.error().message());
  Expected<std::vector<BackupRef>> listed =
      setup->client->list(Context::background());
  ASSERT_FALSE(listed);
  errors.push_back(listed.error().message());
  Error removed = setup->client->remove(
      Context::background(), "refused/korvalen_backup_20250101_000000.tar.gz");
  ASSERT_TRUE(removed);
  errors.push_back(removed.message());

  EXPECT_TRUE(errors[0].starts_with("failed to upload to S3: ")) << errors[0];
  EXPECT_TRUE(errors[1].starts_with(
      "failed to list backups in s3://korvalen-test/refused/: "))
      << errors[1];
  EXPECT_TRUE(
      errors[2].starts_with("failed to delete s3://korvalen-test/refused/"
                            "korvalen_backup_20250101_000000.tar.gz: "))
      << errors[2];
  for (const std::string& error : errors) {
    EXPECT_NE(error.find("SignatureDoesNotMatch: The request signature we "
                         "calculated does not match the signature you "
                         "provided. Check your key and signing method. "
                         "(HTTP 403)"),
              std::string::npos)
        << error;
  }
  std::string everything;
  for (const std::string& error : errors) everything += error + "\n";
  for (const nlohmann::json& line : log.lines()) everything += line.dump();
  for (const std::string& secretText :
       {secret, token, std::string("Signature=")}) {
    EXPECT_EQ(everything.find(secretText), std::string::npos) << secretText;
  }
}

TEST(S3ClientAgainstServer, ACancelledUploadLeavesNoObjectAndNoOpenUpload) {
  TempDir dir;
  auto setup = clientFor("cancelled");
  const std::string name = "korvalen_backup_20250101_000000.tar.gz";
  testing::writeTestFile(dir.join(name), randomBytes(3 * kPartSize, 3));
  S3Peer& peer = S3Peer::shared();
  ASSERT_EQ(peer.tool({"stall", "1"}).exitStatus, 0);
  const int stalledBefore = std::stoi(peer.tool({"stalled"}).out);

  ContextAndCancel run = withCancel(Context::background());
  std::optional<Expected<std::string>> result;
  std::thread upload([&] {
    result.emplace(setup->client->upload(run.context, dir.join(name)));
  });
  // Cancelled once a part is on its way, as Ctrl-C would.
  for (int i = 0;
       i < 600 && std::stoi(peer.tool({"stalled"}).out) == stalledBefore; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  run.cancel();
  upload.join();
  ASSERT_EQ(peer.tool({"stall", "0"}).exitStatus, 0);

  ASSERT_TRUE(result);
  ASSERT_FALSE(*result);
  EXPECT_TRUE(isError(result->error(), errContextCanceled()))
      << result->error().message();
  EXPECT_TRUE(peer.keys("cancelled/").empty());
  for (const std::string& open : peer.openUploads()) {
    EXPECT_FALSE(open.starts_with("cancelled/")) << open;
  }
}

}  // namespace s3_server_test
}  // namespace korvalen::s3
