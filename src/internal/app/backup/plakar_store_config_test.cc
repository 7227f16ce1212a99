/*
 * Checks storeConfig case by case against the expected parameter map, using an injected
 * environment instead of the process one. Also checks that a location's secret is masked in
 * display text and in error messages, in both its written and decoded form.
 */
#include "backup/plakar_store_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_environment.h"

namespace korvalen {
namespace plakar_store_config_test {

TEST(PlakarStoreConfig, LocationsAndCredentials) {
  // Relative and empty paths are expected under the current directory, so the test holds wherever
  // it runs.
  const std::string cwd = std::filesystem::current_path().string();
  const std::map<std::string, std::string> awsKeys{
      {"AWS_ACCESS_KEY_ID", "AKENV"}, {"AWS_SECRET_ACCESS_KEY", "env-secret"}};
  // In the user-information case, awsKeys are present but ignored. The secret is expected decoded
  // as s/cr@t, and use_tls is expected to be false although no http endpoint is set.
  const struct {
    const char* name;
    std::string repo;
    std::map<std::string, std::string> environment;
    snapshot::StoreConfig expected;
  } cases[] = {
      {"absolute path", "/srv/plakar", {}, {{"location", "fs:///srv/plakar"}}},
      {"relative path",
       "./backups",
       {},
       {{"location", "fs://" + cwd + "/backups"}}},
      {"empty path is the working directory",
       "",
       {},
       {{"location", "fs://" + cwd}}},
      {"other scheme unchanged",
       "sftp://host/x",
       awsKeys,
       {{"location", "sftp://host/x"}}},
      {"s3 with keys from the environment",
       "s3://minio:9000/bucket/prefix",
       awsKeys,
       {{"location", "s3://minio:9000/bucket/prefix"},
        {"access_key", "AKENV"},
        {"secret_access_key", "env-secret"},
        {"use_tls", "true"}}},
      {"s3 behind a plain http endpoint",
       "s3://minio:9000/bucket",
       {{"KORVALEN_S3_ENDPOINT", "http://minio:9000"}},
       {{"location", "s3://minio:9000/bucket"}, {"use_tls", "false"}}},
      {"s3 with an https endpoint",
       "s3://minio:9000/bucket",
       {{"KORVALEN_S3_ENDPOINT", "https://minio:9000"}},
       {{"location", "s3://minio:9000/bucket"}, {"use_tls", "true"}}},
      {"s3 with user information, which wins over the environment",
       "s3://AKUSER:s%2Fcr%40t@minio:9000/bucket/prefix",
       awsKeys,
       {{"location", "s3://minio:9000/bucket/prefix"},
        {"access_key", "AKUSER"},
        {"secret_access_key", "s/cr@t"},
        {"use_tls", "false"}}},
      {"s3 with a user name only",
       "s3://AKUSER@minio/bucket",
       {},
       {{"location", "s3://minio/bucket"},
        {"access_key", "AKUSER"},
        {"use_tls", "false"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(storeConfig(c.repo, testing::environmentOf(c.environment)),
              c.expected);
  }
}

// The secret of an s3://key:secret@host location never reaches a log line
// or an error text, whether written plainly or percent-encoded.
TEST(PlakarStoreConfig, TheSecretOfTheLocationIsNeverShown) {
  // The secret is percent-encoded, so withoutLocationSecret has to mask both the written form and
  // its decoding.
  const std::string repo = "s3://AKUSER:pa%24%24word@minio:9000/bucket";
  EXPECT_TRUE(locationHoldsSecret(repo));
  EXPECT_EQ(displayLocation(repo), "s3://AKUSER:***@minio:9000/bucket");
  // A user name with no secret holds none, so no warning is due for it.
  EXPECT_FALSE(locationHoldsSecret("s3://AKUSER@minio/bucket"));
  EXPECT_EQ(displayLocation("s3://minio/bucket"), "s3://minio/bucket");

  Error err = withoutLocationSecret(
      makeError("signature for pa$$word and pa%24%24word refused"), repo);
  EXPECT_EQ(err.message(), "signature for *** and *** refused");
}

}  // namespace plakar_store_config_test
}  // namespace korvalen
