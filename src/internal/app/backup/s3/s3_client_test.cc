/*
 * Exercises the S3 client's naming, endpoint resolution and listing through its public calls. The
 * naming and endpoint tests are tables of cases: each case builds a fresh S3Config, resolves or
 * creates from it, and compares the results with the expected texts. The last test runs the client
 * against a scripted local server and checks the error that a repeated continuation token ends in.
 * clientFor is shared by the naming tests, with every environment lookup answering empty so
 * nothing from the process environment reaches the client.
 */
#include "backup/s3/s3_client.h"

#include <gtest/gtest.h>

#include "backup/s3/s3_endpoint.h"
#include "support/script_server.h"

namespace korvalen::s3 {
namespace s3_client_test {

// A backup archive name, used as the object name placed under each prefix and as the expected name
// when the prefix is empty.
constexpr const char* kArchive = "korvalen_backup_20251112_142501.tar.gz";

// Returns nullptr when creation fails, after recording the error text. Callers follow it with
// ASSERT_TRUE so that a missing client stops the current case instead of being dereferenced.
std::unique_ptr<S3Client> clientFor(const S3Config& config) {
  S3ClientOptions options;
  options.environment = [](const std::string&) { return std::string(); };
  Expected<std::unique_ptr<S3Client>> client =
      S3Client::create(config, options);
  // ADD_FAILURE rather than an ASSERT macro, because gtest's fatal assertions can only be used in
  // functions returning void and this helper returns the client.
  if (!client) ADD_FAILURE() << client.error().message();
  return client ? std::move(*client) : nullptr;
}

TEST(S3ClientNames, KeysAndLocationsFollowThePrefix) {
  struct Case {
    const char* prefix;
    const char* key;
    const char* location;
    const char* listPrefix;
  };
  const Case cases[] = {
      {"backups/", "backups/korvalen_backup_20251112_142501.tar.gz",
       "s3://bucket/backups", "backups/"},
      {"backups", "backups/korvalen_backup_20251112_142501.tar.gz",
       "s3://bucket/backups", "backups/"},
      {"site/a/", "site/a/korvalen_backup_20251112_142501.tar.gz",
       "s3://bucket/site/a", "site/a/"},
      {"", kArchive, "s3://bucket", ""},
  };
  for (const Case& c : cases) {
    // All cases share the same assertions, so the prefix is attached to any failure to tell which
    // row it came from.
    SCOPED_TRACE(c.prefix);
    S3Config config;
    config.bucket = "bucket";
    config.prefix = c.prefix;
    std::unique_ptr<S3Client> client = clientFor(config);
    ASSERT_TRUE(client);
    EXPECT_EQ(client->buildS3Key(kArchive), c.key);
    EXPECT_EQ(client->locationName(), c.location);
    EXPECT_EQ(client->listPrefix(), c.listPrefix);
  }
}

// A name counts as a backup only when the key starts with the prefix and has no further '/' after
// it. The "old/" and "nested/" rows show this, as does a key outside "backups/". The name must
// also have the backup form, optionally with ".enc"; "notes.txt", a "latest" name and a malformed
// stamp all give nullopt.
TEST(S3ClientNames, OnlyBackupNamesDirectlyUnderThePrefixAreBackups) {
  struct Case {
    const char* prefix;
    const char* key;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {"backups/", "backups/korvalen_backup_20251112_142501.tar.gz", kArchive},
      {"backups/", "backups/korvalen_backup_20251112_142501.tar.gz.enc",
       "korvalen_backup_20251112_142501.tar.gz.enc"},
      {"backups/", "backups/old/korvalen_backup_20251112_142501.tar.gz",
       std::nullopt},
      {"backups/", "korvalen_backup_20251112_142501.tar.gz", std::nullopt},
      {"backups/", "backups/notes.txt", std::nullopt},
      {"backups/", "backups/korvalen_backup_latest.tar.gz", std::nullopt},
      {"backups/", "backups/korvalen_backup_20251399_000000.tar.gz",
       std::nullopt},
      {"", kArchive, kArchive},
      {"", "nested/korvalen_backup_20251112_142501.tar.gz", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.prefix) + " " + c.key);
    S3Config config;
    config.bucket = "bucket";
    config.prefix = c.prefix;
    std::unique_ptr<S3Client> client = clientFor(config);
    ASSERT_TRUE(client);
    EXPECT_EQ(client->backupRefForKey(c.key), c.name);
  }
}

// For custom endpoints, the host keeps its port and a bracketed IPv6 literal but loses any path.
// The scheme is read without regard to case, and anything but "http" (for example "s3s") turns TLS
// on. With no endpoint, AWS is addressed virtual-hosted: the global host serves an empty region or
// "us-east-1", and any other region gets its own host.
TEST(S3Endpoint, CustomEndpointsArePathStyleAndTheSchemeChoosesTls) {
  struct Case {
    const char* endpoint;
    const char* region;
    const char* host;
    bool tls;
    bool pathStyle;
  };
  const Case cases[] = {
      {"http://127.0.0.1:9000", "", "127.0.0.1:9000", false, true},
      {"https://minio.example.com/some/path", "", "minio.example.com", true,
       true},
      {"HTTP://minio.example.com", "", "minio.example.com", false, true},
      {"s3s://minio.example.com:9443", "", "minio.example.com:9443", true,
       true},
      {"http://[::1]:9000/", "", "[::1]:9000", false, true},
      {"", "", "s3.amazonaws.com", true, false},
      {"", "us-east-1", "s3.amazonaws.com", true, false},
      {"", "eu-central-1", "s3.eu-central-1.amazonaws.com", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.endpoint);
    S3Config config;
    config.endpoint = c.endpoint;
    config.region = c.region;
    Expected<S3Endpoint> endpoint = resolveS3Endpoint(config);
    ASSERT_TRUE(endpoint) << endpoint.error().message();
    EXPECT_EQ(endpoint->host, c.host);
    EXPECT_EQ(endpoint->tls, c.tls);
    EXPECT_EQ(endpoint->pathStyle, c.pathStyle);
  }
  // An empty region still signs, as "us-east-1".
  S3Config noRegion;
  noRegion.region = "";
  EXPECT_EQ(signingRegion(noRegion), "us-east-1");
}

// A user and password written into the URL would not be used (requests
// are signed with the AWS credentials), so such an endpoint is refused;
// neither its error nor the endpoint as logged ever shows them, even a
// password holding '/' that a URL parser would read as the path.
TEST(S3Endpoint, CredentialsInTheUrlAreRefusedAndNeverShown) {
  const std::string secret = "wJalrXUtnFEMI";
  const std::string refusal =
      " (expected a URL like https://s3.example.com:9000): credentials in "
      "the endpoint URL are not used; give them through AWS_ACCESS_KEY_ID "
      "and AWS_SECRET_ACCESS_KEY or the shared credentials file";
  // shown is what endpointForDisplay gives. An empty message means the endpoint is accepted. The
  // second and third rows put a '/' or a second '@' inside the password; cutting through the last
  // '@' still removes all of it. The fourth row has no "://", so it is refused for lacking a
  // scheme before the credential check is reached.
  const struct {
    std::string endpoint;
    std::string shown;
    std::string message;
  } cases[] = {
      {"https://AKIA:" + secret + "@minio.example.com:9000/b",
       "https://minio.example.com:9000/b",
       "invalid S3 endpoint \"https://minio.example.com:9000/b\"" + refusal},
      {"http://user:" + secret + "/x@127.0.0.1:9000", "http://127.0.0.1:9000",
       "invalid S3 endpoint \"http://127.0.0.1:9000\"" + refusal},
      {"https://u:" + secret + "@p@host", "https://host",
       "invalid S3 endpoint \"https://host\"" + refusal},
      {"user:" + secret + "@host:9000", "host:9000",
       "invalid S3 endpoint \"host:9000\" (expected a URL like "
       "https://s3.example.com:9000)"},
      {"http://127.0.0.1:9000", "http://127.0.0.1:9000", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint);
    EXPECT_EQ(endpointForDisplay(c.endpoint), c.shown);
    S3Config config;
    config.endpoint = c.endpoint;
    Expected<S3Endpoint> endpoint = resolveS3Endpoint(config);
    if (c.message.empty()) {
      EXPECT_TRUE(endpoint) << endpoint.error().message();
      continue;
    }
    ASSERT_FALSE(endpoint);
    EXPECT_EQ(endpoint.error().message(), c.message);
  }
}

TEST(S3Endpoint, TextsWithoutAHostAreRefusedWithTheEndpointNamed) {
  struct Case {
    const char* endpoint;
    const char* message;
  };
  const Case cases[] = {
      {"localhost:9000",
       "invalid S3 endpoint \"localhost:9000\" (expected a URL like "
       "https://s3.example.com:9000)"},
      {"minio.example.com",
       "invalid S3 endpoint \"minio.example.com\" (expected a URL like "
       "https://s3.example.com:9000)"},
      {"http:///bucket",
       "invalid S3 endpoint \"http:///bucket\" (expected a URL like "
       "https://s3.example.com:9000)"},
      {"http://host:port",
       "invalid S3 endpoint \"http://host:port\" (expected a URL like "
       "https://s3.example.com:9000): invalid port \"port\" after host"},
      {"ht tp://host",
       "invalid S3 endpoint \"ht tp://host\" (expected a URL like "
       "https://s3.example.com:9000): first path segment in URL cannot "
       "contain colon"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.endpoint);
    S3Config config;
    config.endpoint = c.endpoint;
    Expected<S3Endpoint> endpoint = resolveS3Endpoint(config);
    ASSERT_FALSE(endpoint);
    // The same text comes back from S3Client::create, so a bad endpoint is reported identically
    // whether it is resolved directly or while a client is being built.
    EXPECT_EQ(endpoint.error().message(), c.message);
    // The client refuses it when made, not at its first request.
    S3ClientOptions options;
    Expected<std::unique_ptr<S3Client>> client =
        S3Client::create(config, options);
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error().message(), c.message);
  }
}

// A service that answers "truncated" with the token it was just given
// would keep the listing going until its time limit, holding each page's
// names: the repeat ends it at once.
TEST(S3ClientListing, ARepeatedContinuationTokenEndsTheListing) {
  // The script's server answers every listing page with the continuation token "again", so the
  // client's second request carries the same token it received first.
  testing::ScriptServer server("s3_endless_listing.py", {"--token", "again"});
  S3Config config;
  config.bucket = "b";
  config.endpoint = server.base();
  S3ClientOptions options;
  // Credentials are supplied through the environment hook so that requests can be signed and reach
  // the listing.
  options.environment = [](const std::string& name) {
    if (name == "AWS_ACCESS_KEY_ID") return std::string("AKIDEXAMPLE");
    if (name == "AWS_SECRET_ACCESS_KEY") return std::string("secret");
    return std::string();
  };
  Expected<std::unique_ptr<S3Client>> client =
      S3Client::create(config, options);
  ASSERT_TRUE(client) << client.error().message();

  Expected<std::vector<BackupRef>> listed =
      (*client)->list(Context::background());
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().message(),
            "failed to list backups in s3://b/: the service repeated its "
            "continuation token");
}

}  // namespace s3_client_test
}  // namespace korvalen::s3
