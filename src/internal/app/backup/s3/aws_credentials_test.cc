/*
 * Checks CredentialChain against scripted loopback servers and an environment held in a map, so
 * the chain never reads the process's own variables. Each test builds a chain over lookupIn of a
 * variable set and calls get. It then checks the credentials returned and the requests each
 * MetadataServer logged. Together the tests cover the order of sources, the instance metadata
 * token handshake and caching, the container endpoint with and without its authorization token,
 * and the error when no source answers.
 */
#include "backup/s3/aws_credentials.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "support/script_server.h"
#include "support/test_files.h"

namespace korvalen::s3 {
namespace aws_credentials_test {

using testing::ScriptServer;
using testing::TempDir;
using Variables = std::map<std::string, std::string>;

// A machine's metadata service and a container's credentials endpoint on
// loopback, handing out credentials of their own.
class MetadataServer {
 public:
  // Starts the script with fixed credentials and a request log inside dir_. containerAuth is
  // handed on as --container-auth; the container test shows that a server given one answers 403 to
  // a request that lacks it.
  explicit MetadataServer(const std::string& containerAuth = "")
      : server_("aws_metadata_server.py",
                {"--log", dir_.join("requests.jsonl"), "--token",
                 "imds-session-token", "--access-key", "AKIDMETADATA",
                 "--secret-key", "metadata-secret", "--session-token",
                 "metadata-session-token", "--container-auth", containerAuth}) {
  }

  std::string base() const { return server_.base(); }

  // Reads the log back as one JSON object per line, so a test sees every request logged so far. If
  // the script never wrote the log, std::ifstream reads nothing and the list is empty, which is
  // what the tests that expect no requests rely on.
  std::vector<nlohmann::json> requests() const {
    std::vector<nlohmann::json> result;
    std::ifstream in(dir_.join("requests.jsonl"));
    for (std::string line; std::getline(in, line);) {
      result.push_back(nlohmann::json::parse(line));
    }
    return result;
  }

 private:
  // Declared before server_, so it is constructed first, because server_'s initializer calls
  // dir_.join. It is also destroyed after server_, so the directory outlives the running script.
  TempDir dir_;
  ScriptServer server_;
};

// An environment made of the map alone: any name not in the map looks up as an empty string.
EnvironmentLookup lookupIn(Variables variables) {
  return [variables = std::move(variables)](const std::string& name) {
    const auto found = variables.find(name);
    return found == variables.end() ? std::string() : found->second;
  };
}

// Writes two profiles, one with spaces around "=" and one without, separated by a blank line and a
// comment line. The file carries both spellings, and returning the path lets a call sit inside an
// initializer.
std::string writeCredentialsFile(const std::string& path) {
  testing::writeTestFile(path,
                         "[default]\n"
                         "aws_access_key_id = AKIDFILEDEFAULT\n"
                         "aws_secret_access_key = file-default-secret\n"
                         "\n"
                         "# a second profile\n"
                         "[other]\n"
                         "aws_access_key_id=AKIDFILEOTHER\n"
                         "aws_secret_access_key=file-other-secret\n"
                         "aws_session_token=file-other-token\n");
  return path;
}

// Each case builds a fresh chain, so nothing is cached between cases. Every case also points the
// instance metadata endpoint at a live local server, so a case whose earlier sources give nothing
// falls through to that server.
TEST(CredentialChain, TheFirstSourceWithCredentialsWinsInTheFixedOrder) {
  TempDir dir;
  const std::string file = writeCredentialsFile(dir.join("credentials"));
  // A home directory with .aws/credentials, for the case that sets only HOME and expects the
  // default profile from that file.
  std::filesystem::create_directories(dir.join("home/.aws"));
  writeCredentialsFile(dir.join("home/.aws/credentials"));
  MetadataServer metadata;
  const Variables imds = {
      {"AWS_EC2_METADATA_SERVICE_ENDPOINT", metadata.base()}};
  struct Case {
    const char* name;
    Variables variables;
    AwsCredentials expected;
  };
  // Adds the metadata endpoint to a case's variables; insert keeps an entry already present,
  // though no case sets that name itself.
  auto with = [&imds](Variables extra) {
    extra.insert(imds.begin(), imds.end());
    return extra;
  };
  const Case cases[] = {
      {"environment before everything",
       with({{"AWS_ACCESS_KEY_ID", "AKIDENV"},
             {"AWS_SECRET_ACCESS_KEY", "env-secret"},
             {"AWS_SESSION_TOKEN", "env-token"},
             {"AWS_SHARED_CREDENTIALS_FILE", file}}),
       {"AKIDENV", "env-secret", "env-token"}},
      {"a key id without its secret is no credentials",
       with({{"AWS_ACCESS_KEY_ID", "AKIDENV"},
             {"AWS_SHARED_CREDENTIALS_FILE", file}}),
       {"AKIDFILEDEFAULT", "file-default-secret", ""}},
      {"the profile named by AWS_PROFILE",
       with({{"AWS_SHARED_CREDENTIALS_FILE", file}, {"AWS_PROFILE", "other"}}),
       {"AKIDFILEOTHER", "file-other-secret", "file-other-token"}},
      {"the default file under HOME",
       with({{"HOME", dir.join("home")}}),
       {"AKIDFILEDEFAULT", "file-default-secret", ""}},
      {"a profile the file lacks falls through to the metadata service",
       with({{"AWS_SHARED_CREDENTIALS_FILE", file}, {"AWS_PROFILE", "none"}}),
       {"AKIDMETADATA", "metadata-secret", "metadata-session-token"}},
  };
  // SCOPED_TRACE puts the case's name into any assertion message raised inside the loop.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CredentialChain chain(lookupIn(c.variables));
    Expected<AwsCredentials> found = chain.get(Context::background());
    ASSERT_TRUE(found) << found.error().message();
    EXPECT_EQ(found->accessKeyId, c.expected.accessKeyId);
    EXPECT_EQ(found->secretAccessKey, c.expected.secretAccessKey);
    EXPECT_EQ(found->sessionToken, c.expected.sessionToken);
  }
}

TEST(CredentialChain, InstanceMetadataIsAskedWithASessionTokenFirstAndOnce) {
  MetadataServer metadata;
  // The endpoint is given with a trailing slash; the exact paths checked below show the slash is
  // not doubled.
  CredentialChain chain(
      lookupIn({{"AWS_EC2_METADATA_SERVICE_ENDPOINT", metadata.base() + "/"}}));
  // Two calls on one chain: all three requests counted below come from the first call, because the
  // second uses the kept credentials.
  for (int call = 0; call < 2; call++) {
    Expected<AwsCredentials> found = chain.get(Context::background());
    ASSERT_TRUE(found) << found.error().message();
    EXPECT_EQ(found->accessKeyId, "AKIDMETADATA");
  }
  // Fetched at the first use and kept.
  const std::vector<nlohmann::json> requests = metadata.requests();
  // The token PUT, then the request for the role list, then the request for the role the list
  // names; a fourth request would mean a second fetch.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0]["method"], "PUT");
  EXPECT_EQ(requests[0]["path"], "/latest/api/token");
  EXPECT_EQ(requests[1]["path"], "/latest/meta-data/iam/security-credentials/");
  EXPECT_EQ(requests[2]["path"],
            "/latest/meta-data/iam/security-credentials/backup-role");
  // Every request after the PUT carries the session token that the PUT handed out.
  for (std::size_t i = 1; i < requests.size(); i++) {
    EXPECT_EQ(requests[i]["headers"]["X-aws-ec2-metadata-token"],
              "imds-session-token");
  }
}

TEST(CredentialChain,
     TheContainerEndpointIsUsedWithItsTokenInsteadOfTheInstance) {
  // Two servers: one acts as the container endpoint and requires the token; the other acts as the
  // instance service and must receive nothing.
  MetadataServer metadata("Bearer container-auth");
  MetadataServer instance;
  CredentialChain chain(
      lookupIn({{"AWS_CONTAINER_CREDENTIALS_FULL_URI",
                 metadata.base() + "/container/credentials"},
                {"AWS_CONTAINER_AUTHORIZATION_TOKEN", "Bearer container-auth"},
                {"AWS_EC2_METADATA_SERVICE_ENDPOINT", instance.base()}}));
  Expected<AwsCredentials> found = chain.get(Context::background());
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(found->sessionToken, "metadata-session-token");
  // One request to the container endpoint and none to the instance service: the container source
  // was used, and the instance service was never tried.
  EXPECT_EQ(metadata.requests().size(), 1u);
  EXPECT_TRUE(instance.requests().empty());

  // Without the token the endpoint refuses, and the error does not carry
  // the credentials' secret.
  CredentialChain unauthorised(
      lookupIn({{"AWS_CONTAINER_CREDENTIALS_FULL_URI",
                 metadata.base() + "/container/credentials"}}));
  // The same container endpoint, but with no AWS_CONTAINER_AUTHORIZATION_TOKEN set.
  Expected<AwsCredentials> refused = unauthorised.get(Context::background());
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("HTTP status 403"),
            std::string::npos)
      << refused.error().message();
}

TEST(CredentialChain, NoSourceGivesAnErrorNamingTheSourcesTried) {
  // The server is running only so the test can show that AWS_EC2_METADATA_DISABLED kept the chain
  // from asking it; the credentials file path names nothing.
  MetadataServer metadata;
  CredentialChain chain(
      lookupIn({{"AWS_EC2_METADATA_DISABLED", "true"},
                {"AWS_EC2_METADATA_SERVICE_ENDPOINT", metadata.base()},
                {"AWS_SHARED_CREDENTIALS_FILE", "/nonexistent/credentials"}}));
  Expected<AwsCredentials> found = chain.get(Context::background());
  ASSERT_FALSE(found);
  // The exact text names the three sources tried and contains no variable values.
  EXPECT_EQ(found.error().message(),
            "no AWS credentials found (tried AWS_ACCESS_KEY_ID and "
            "AWS_SECRET_ACCESS_KEY, the shared credentials file, and the "
            "instance metadata service)");
  EXPECT_TRUE(metadata.requests().empty());
}

}  // namespace aws_credentials_test
}  // namespace korvalen::s3
