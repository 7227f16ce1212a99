// Release lookups against a real HTTP server on loopback.
#include "updater/github_api.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "support/release_server.h"

namespace korvalen::updater {
namespace github_api_test {

using testing::kLatestReleasePath;
using testing::ReleaseServer;
using testing::releaseTagPath;
using testing::ServedRoute;

class GitHubApiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new ReleaseServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override { server_->clearRequests(); }

  UpdaterSettings settings(std::map<std::string, std::string> env = {}) {
    UpdaterSettings s;
    s.apiBaseUrl = server_->base();
    s.environment = [env](const std::string& name) {
      const auto found = env.find(name);
      return found == env.end() ? std::string() : found->second;
    };
    return s;
  }

  static ReleaseServer* server_;
};

ReleaseServer* GitHubApiTest::server_ = nullptr;

TEST_F(GitHubApiTest, LatestReleaseIsAskedForWithTheApiHeaders) {
  server_->serve(
      kLatestReleasePath,
      {200, {}, ReleaseServer::releaseJson("v2.4.0", {"SHA256SUMS"})});
  Expected<Release> release = latestRelease(Context::background(), settings());
  ASSERT_TRUE(release.ok()) << release.error().message();
  EXPECT_EQ(release->tagName, "v2.4.0");
  EXPECT_EQ(release->assets.at(0).browserDownloadUrl,
            server_->base() + "/download/v2.4.0/SHA256SUMS");

  const std::vector<nlohmann::json> requests = server_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["path"], kLatestReleasePath);
  const nlohmann::json& headers = requests[0]["headers"];
  EXPECT_EQ(headers["Accept"], "application/vnd.github+json");
  EXPECT_EQ(headers["X-GitHub-Api-Version"], "2022-11-28");
  EXPECT_FALSE(headers.contains("Authorization")) << "no token configured";
}

TEST_F(GitHubApiTest, GitHubTokenGoesBeforeGhToken) {
  server_->serve(kLatestReleasePath,
                 {200, {}, ReleaseServer::releaseJson("v2.4.0", {})});
  struct Case {
    std::map<std::string, std::string> env;
    std::string sent;
  };
  const std::vector<Case> cases = {
      {{{"GITHUB_TOKEN", "gh-one"}, {"GH_TOKEN", "gh-two"}}, "Bearer gh-one"},
      {{{"GITHUB_TOKEN", ""}, {"GH_TOKEN", "gh-two"}}, "Bearer gh-two"},
  };
  for (const Case& c : cases) {
    server_->clearRequests();
    ASSERT_TRUE(latestRelease(Context::background(), settings(c.env)).ok());
    EXPECT_EQ(server_->requests().at(0)["headers"]["Authorization"], c.sent);
  }
}

TEST_F(GitHubApiTest, StatusesAndRateLimitsGiveTheirTexts) {
  struct Case {
    int status;
    std::map<std::string, std::string> headers;
    std::map<std::string, std::string> env;
    std::string error;
  };
  const std::map<std::string, std::string> exhausted = {
      {"X-RateLimit-Remaining", "0"}};
  const std::map<std::string, std::string> token = {{"GH_TOKEN", "t"}};
  const std::vector<Case> cases = {
      {403,
       exhausted,
       {},
       "GitHub API rate limit exceeded; set GITHUB_TOKEN (or GH_TOKEN) to "
       "raise the limit"},
      {429,
       exhausted,
       {},
       "GitHub API rate limit exceeded; set GITHUB_TOKEN (or GH_TOKEN) to "
       "raise the limit"},
      {403, exhausted, token,
       "GitHub API rate limit exceeded even with a token; try again later"},
      {403, {}, {}, "GitHub API request forbidden (HTTP 403)"},
      {429,
       {{"X-RateLimit-Remaining", "12"}},
       {},
       "GitHub API request forbidden (HTTP 429)"},
      {404, {}, {}, "release not found (HTTP 404)"},
      {500, exhausted, {}, "GitHub API returned HTTP 500"},
      {301, {}, {}, "GitHub API returned HTTP 301"},
  };
  for (const Case& c : cases) {
    server_->serve(kLatestReleasePath, {c.status, c.headers, "{}"});
    Expected<Release> release =
        latestRelease(Context::background(), settings(c.env));
    ASSERT_FALSE(release.ok()) << c.status;
    EXPECT_EQ(release.error().message(), c.error) << c.status;
  }
}

TEST_F(GitHubApiTest, BodiesThatAreNoReleaseFailToDecode) {
  for (const std::string body : {"not json", R"({"tag_name": 7})"}) {
    server_->serve(kLatestReleasePath, {200, {}, body});
    Expected<Release> release =
        latestRelease(Context::background(), settings());
    ASSERT_FALSE(release.ok()) << body;
    EXPECT_TRUE(
        release.error().message().starts_with("decode GitHub API response: "))
        << release.error().message();
  }
}

TEST_F(GitHubApiTest, TheLimitCoversTheWholeExchange) {
  server_->serve(kLatestReleasePath,
                 {200, {}, ReleaseServer::releaseJson("v2.4.0", {}), "", 5});
  UpdaterSettings s = settings();
  s.requestLimit = std::chrono::milliseconds(300);
  const auto start = std::chrono::steady_clock::now();
  Expected<Release> release = latestRelease(Context::background(), s);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(release.ok());
  EXPECT_EQ(release.error().message(),
            "reach GitHub release source: GET " + server_->base() +
                kLatestReleasePath + ": timed out after 300ms");
  EXPECT_LT(took, std::chrono::seconds(4)) << "not waiting for the answer";
}

TEST_F(GitHubApiTest, ACancelledContextEndsTheRequest) {
  ContextAndCancel scope = withCancel(Context::background());
  scope.cancel();
  Expected<Release> release = latestRelease(scope.context, settings());
  ASSERT_FALSE(release.ok());
  EXPECT_TRUE(isError(release.error(), errContextCanceled()));
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(GitHubApiTest, ReleaseByTagWrapsItsErrorsWithTheTag) {
  server_->serve(releaseTagPath("v2.2.0"),
                 {200, {}, ReleaseServer::releaseJson("v2.2.0", {})});
  Expected<Release> found =
      releaseByTag(Context::background(), settings(), "v2.2.0");
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found->tagName, "v2.2.0");

  Expected<Release> missing =
      releaseByTag(Context::background(), settings(), "v9.9.9");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(),
            "look up release v9.9.9: release not found (HTTP 404)");
}

TEST_F(GitHubApiTest, ATargetMustBeATaggedVersion) {
  Expected<Release> release =
      resolveRelease(Context::background(), settings(), "2.3.0");
  ASSERT_FALSE(release.ok());
  EXPECT_EQ(release.error().message(),
            "invalid target version \"2.3.0\": expected a semver tag like "
            "v1.7.2");
  EXPECT_TRUE(server_->requests().empty());
}

// Plain http is for loopback only: a redirect from here to another
// loopback address is followed, one to a plain-http address elsewhere is
// not, so nothing leaves the machine over plain http.
TEST_F(GitHubApiTest, RedirectsLeaveTheMachineOnlyOverHttps) {
  server_->serve("/moved", {200, {}, ReleaseServer::releaseJson("v2.4.0", {})});
  server_->serve(kLatestReleasePath,
                 {302, {{"Location", server_->otherBase() + "/moved"}}, ""});
  Expected<Release> followed = latestRelease(Context::background(), settings());
  ASSERT_TRUE(followed.ok()) << followed.error().message();
  EXPECT_EQ(followed->tagName, "v2.4.0");

  server_->clearRequests();
  server_->serve(kLatestReleasePath,
                 {302, {{"Location", "http://192.0.2.1/moved"}}, ""});
  Expected<Release> refused = latestRelease(Context::background(), settings());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(),
            "reach GitHub release source: GET " + server_->base() +
                kLatestReleasePath +
                ": redirect refused: http is not spoken to 192.0.2.1");
  EXPECT_EQ(server_->requests().size(), 1u);
}

TEST(OriginTest, SchemeHostAndPortMustAllMatch) {
  struct Case {
    std::string url;
    bool same;
  };
  const std::vector<Case> cases = {
      {"https://api.github.com/repos/x", true},
      {"https://API.github.com:443/other", true},
      {"http://api.github.com/repos/x", false},
      {"https://api.github.com:8443/repos/x", false},
      {"https://github.com/repos/x", false},
      {"https://api.github.com.example.com/x", false},
      {"not a url", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sameOrigin(c.url, "https://api.github.com"), c.same) << c.url;
  }
}

TEST(LoopbackUrlTest, OnlyLoopbackHostsCount) {
  EXPECT_TRUE(isLoopbackUrl("http://127.0.0.1:8080/x"));
  EXPECT_TRUE(isLoopbackUrl("http://127.1.2.3/x"));
  EXPECT_TRUE(isLoopbackUrl("http://localhost/x"));
  EXPECT_TRUE(isLoopbackUrl("http://[::1]:80/x"));
  EXPECT_FALSE(isLoopbackUrl("http://127.0.0.1.example.com/x"));
  EXPECT_FALSE(isLoopbackUrl("https://api.github.com/repos"));
  EXPECT_FALSE(isLoopbackUrl("http://10.0.0.1/x"));
  EXPECT_FALSE(isLoopbackUrl("not a url"));
}

TEST(CertificateBundleTest, FallsBackOnlyWhenTheBuiltInOneIsMissing) {
  EXPECT_EQ(fallbackCertificateBundle("/proc/self/status"), "");
  const std::string fallback = fallbackCertificateBundle("/nowhere/ca.crt");
  if (!fallback.empty()) {
    EXPECT_NE(fallback.find("/etc/"), std::string::npos) << fallback;
  }
}

}  // namespace github_api_test
}  // namespace korvalen::updater
