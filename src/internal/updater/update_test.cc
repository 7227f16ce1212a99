// Checking and installing releases end to end: a release server on
// loopback, a copy of the built executable in a temporary directory, and a
// real pseudo-terminal for the prompt.
#include "updater/update.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/ascii_case.h"
#include "core/sha256.h"
#include "support/release_server.h"
#include "support/run_process.h"
#include "support/test_files.h"
#include "updater/confirmation.h"
#include "updater/self_replace.h"

namespace korvalen::updater {
namespace update_test {

using testing::kLatestReleasePath;
using testing::ReleaseFile;
using testing::ReleaseServer;
using testing::ServedRoute;
using testing::TempDir;

// The binary name given to check and update. kAssetName derives the expected asset name from it
// for the platform the tests run on, through the same platformFor call update uses, so the tests
// hold on any build target.
constexpr const char* kBinary = "korvalen-collect";
const std::string kAssetName =
    platformFor(kBinary, buildOs(), buildArch()).assetName;

// Lower-case hex of a SHA-256 digest, the form written into the test SHA256SUMS files.
std::string sha256Hex(const std::string& content) {
  return lowerHex(sha256(content).value());
}

class UpdateFlowTest : public ::testing::Test {
 protected:
  // One release server serves the whole suite; SetUp clears its recorded requests so each test
  // asserts only on its own.
  static void SetUpTestSuite() { server_ = new ReleaseServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  // Each test gets a fresh temporary directory holding the old program as an executable at
  // bin/korvalen-collect with mode 0755, a cgroup file, and the new program that publish serves.
  void SetUp() override {
    server_->clearRequests();
    installed_ = dir_.join("bin/korvalen-collect");
    testing::writeTestFile(installed_, kOldProgram);
    ::chmod(installed_.c_str(), 0755);
    testing::writeTestFile(dir_.join("cgroup"), "0::/\n");
    newProgram_ = dir_.join("release/korvalen-collect");
    testing::writeTestFile(newProgram_, kNewProgram);
  }

  // Points every lookup the updater makes at the test directory and server. No environment
  // variable is visible, the executable is installed_, the container marker names a file that
  // exists only once a test writes it, and the session is never interactive.
  UpdaterSettings settings() const {
    UpdaterSettings s;
    s.apiBaseUrl = server_->base();
    s.environment = [](const std::string&) { return std::string(); };
    const std::string path = installed_;
    s.locateExecutable = [path]() -> Expected<std::string> { return path; };
    s.containerMarker = dir_.join("no-dockerenv");
    s.cgroupFile = dir_.join("cgroup");
    s.isInteractive = [] { return false; };
    return s;
  }

  // Publishes `tag` with kNewProgram as this platform's file and a
  // SHA256SUMS whose entry for it is `listedDigest` (its true digest when
  // empty).
  void publish(const std::string& tag, std::string listedDigest = "") {
    // The listing also holds an entry for another file, so a lookup that ignored the name would be
    // caught.
    if (listedDigest.empty()) listedDigest = sha256Hex(kNewProgram);
    const std::string sums = dir_.join("release/SHA256SUMS");
    testing::writeTestFile(sums, listedDigest + "  " + kAssetName + "\n" +
                                     std::string(64, 'a') +
                                     "  korvalen-collect-linux-other\n");
    server_->publishRelease(tag,
                            {{kAssetName, newProgram_}, {"SHA256SUMS", sums}});
  }

  // Only the path of each recorded request, in the order the server saw them.
  std::vector<std::string> requestedPaths() const {
    std::vector<std::string> paths;
    for (const nlohmann::json& request : server_->requests()) {
      paths.push_back(request["path"]);
    }
    return paths;
  }

  // installed_ holds this before an update; failing tests compare against it to show that the file
  // was left as it was.
  static constexpr const char* kOldProgram = "#!/bin/sh\necho old\n";
  // A small program that runs, rather than the tool's own executable: a
  // sanitizer build of that is a hundred megabytes, more than the request
  // limit lets a loaded machine serve and read on the loopback interface.
  static constexpr const char* kNewProgram =
      "#!/bin/sh\necho 'Version: v2.4.0' >&2\n";
  static ReleaseServer* server_;
  TempDir dir_;
  std::string installed_;
  std::string newProgram_;
};

ReleaseServer* UpdateFlowTest::server_ = nullptr;

// The running version is compared with the latest release, or with a chosen one when a target is
// given.
TEST_F(UpdateFlowTest, CheckComparesWithTheLatestOrTheChosenRelease) {
  struct Case {
    std::string running;
    std::string latest;
    std::string target;
    Action action;
  };
  const std::vector<Case> cases = {
      {"v2.3.0", "v2.3.0", "", Action::AlreadyCurrent},
      {"v2.3.0", "v2.4.0", "", Action::Available},
      {"v2.4.0", "v2.3.0", "", Action::AlreadyCurrent},  // never backwards
      {"v2.3.0-rc.1", "v2.3.0", "", Action::Available},
      {"v2.3.0+build.1", "v2.3.0", "", Action::AlreadyCurrent},
      {"v2.3.0", "v2.4.0", "v2.2.0", Action::Available},  // a downgrade
      {"v2.3.0", "v2.4.0", "v2.3.0", Action::AlreadyCurrent},
  };
  // Each case republishes the latest release. rc.1 is Available because a pre-release sorts below
  // its release. +build.1 is current because build metadata takes no part in ordering. The chosen
  // v2.2.0 is offered though older because an explicit target is matched by exact text.
  for (const Case& c : cases) {
    server_->publishRelease(c.latest, {});
    if (!c.target.empty()) server_->publishRelease(c.target, {}, false);
    Expected<UpdateResult> result =
        check(Context::background(), settings(), kBinary, c.running, c.target);
    ASSERT_TRUE(result.ok()) << result.error().message();
    const std::string tag = c.target.empty() ? c.latest : c.target;
    EXPECT_EQ(result->action, c.action) << c.running << " vs " << tag;
    EXPECT_EQ(result->fromVersion, c.running);
    EXPECT_EQ(result->toVersion, tag);
    EXPECT_EQ(result->detailsUrl,
              "https://github.com/tavrune/korvalen-backup/releases/tag/" + tag);
  }
}

// A commit revision is not a version, so check refuses it as a development build before the server
// sees any request.
TEST_F(UpdateFlowTest, CheckRefusesOnlyDevelopmentBuildsAndAsksNothing) {
  Expected<UpdateResult> dev =
      check(Context::background(), settings(), kBinary, "58272b9", "");
  ASSERT_TRUE(dev.ok());
  EXPECT_EQ(dev->action, Action::Refused);
  EXPECT_EQ(dev->refusedReason,
            "development build: version cannot be compared against releases");
  EXPECT_TRUE(server_->requests().empty());

  // Inside a container a check still runs; only installing is refused.
  server_->publishRelease("v2.4.0", {});
  UpdaterSettings inContainer = settings();
  testing::writeTestFile(inContainer.containerMarker, "");
  Expected<UpdateResult> result =
      check(Context::background(), inContainer, kBinary, "v2.3.0", "");
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->action, Action::Available);
}

// The full path: release lookup, checksum file, download, verification and replacement of
// installed_.
TEST_F(UpdateFlowTest, InstallsTheVerifiedReleaseInPlace) {
  publish("v2.4.0");
  Expected<UpdateResult> result =
      update(Context::background(), settings(), kBinary, "v2.3.0", "", nullptr);
  ASSERT_TRUE(result.ok()) << result.error().message();
  EXPECT_EQ(result->action, Action::Updated);
  EXPECT_EQ(result->toVersion, "v2.4.0");

  EXPECT_EQ(testing::readTestFile(installed_), kNewProgram);
  EXPECT_EQ(testing::filesIn(dir_.join("bin")),
            std::vector<std::string>{"korvalen-collect"})
      << "no .new or .old file remains";
  // The replaced file keeps mode 0755 and so can still run, which the next step shows. The script
  // prints its version line on standard error, which is why run.err is checked.
  struct stat info {};
  ASSERT_EQ(::stat(installed_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  testing::ProcessResult run =
      testing::runProcess({installed_, {"version"}, {}, ""});
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_EQ(run.err, "Version: v2.4.0\n");
}

// An upper-case digest decodes the same as a lower-case one, and stale staging files from an
// earlier run neither stop the update nor remain afterwards.
TEST_F(UpdateFlowTest, UpperCaseDigestsAndLeftoversOfEarlierRunsAreFine) {
  publish("v2.4.0", asciiUpper(sha256Hex(kNewProgram)));
  testing::writeTestFile(dir_.join("bin/.korvalen-collect.new"), "stale");
  testing::writeTestFile(dir_.join("bin/.korvalen-collect.old"), "stale");
  Expected<UpdateResult> result =
      update(Context::background(), settings(), kBinary, "v2.3.0", "", nullptr);
  ASSERT_TRUE(result.ok()) << result.error().message();
  EXPECT_EQ(result->action, Action::Updated);
  EXPECT_EQ(testing::filesIn(dir_.join("bin")),
            std::vector<std::string>{"korvalen-collect"});
}

// The listed digest belongs to other content, so install rejects the download; the error names
// both digests, and the old program stays in place.
TEST_F(UpdateFlowTest, ADownloadThatDoesNotMatchItsDigestChangesNothing) {
  const std::string wrong = sha256Hex("something else");
  publish("v2.4.0", wrong);
  Expected<UpdateResult> result =
      update(Context::background(), settings(), kBinary, "v2.3.0", "", nullptr);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(),
            "apply update: Updated file has wrong checksum. Expected: " +
                wrong + ", got: " + sha256Hex(kNewProgram));
  EXPECT_EQ(testing::readTestFile(installed_), kOldProgram);
  EXPECT_EQ(testing::filesIn(dir_.join("bin")),
            std::vector<std::string>{"korvalen-collect"})
      << "no .new file is written";
}

// Each case changes one input of the refusal check. A development version is refused even at the
// package-managed path, and the container case needs the marker file.
TEST_F(UpdateFlowTest, RefusalsComeBeforeAnyRequest) {
  struct Case {
    std::string version;
    std::string executable;
    bool containerMarker;
    std::string reason;
  };
  const std::string brew = dir_.join("Cellar/korvalen-backup/bin/k");
  testing::writeTestFile(brew, "binary");
  const std::vector<Case> cases = {
      {"58272b9", installed_, false,
       "self-update is only available for released builds (this is a "
       "development build)"},
      {"58272b9", brew, false,
       "self-update is only available for released builds (this is a "
       "development build)"},
      {"v2.3.0", brew, false,
       "this binary is managed by Homebrew \u2014 run `brew upgrade "
       "korvalen-backup`"},
      {"v2.3.0", installed_, true,
       "running inside a container \u2014 pull a newer image tag instead of "
       "self-updating"},
  };
  publish("v2.4.0");
  for (const Case& c : cases) {
    UpdaterSettings s = settings();
    s.locateExecutable = [c]() -> Expected<std::string> {
      return c.executable;
    };
    if (c.containerMarker) testing::writeTestFile(s.containerMarker, "");
    Expected<UpdateResult> result =
        update(Context::background(), s, kBinary, c.version, "", nullptr);
    ASSERT_TRUE(result.ok()) << result.error().message();
    EXPECT_EQ(result->action, Action::Refused);
    EXPECT_EQ(result->refusedReason, c.reason);
    EXPECT_EQ(result->fromVersion, c.version);
    // refused leaves toVersion empty because no release was resolved.
    EXPECT_EQ(result->toVersion, "");
    // The marker is removed after each case so it cannot refuse the next one.
    std::filesystem::remove(s.containerMarker);
  }
  // No case reached the server, although a release was published before the loop.
  EXPECT_TRUE(server_->requests().empty());
}

// Missing platform file, missing SHA256SUMS, and a checksum list without an entry for this file.
// Each is reported as its own error, and the installed file stays unchanged.
TEST_F(UpdateFlowTest, ReleaseFaultsAreReportedAndNothingIsReplaced) {
  struct Case {
    std::vector<ReleaseFile> files;
    std::string error;
  };
  const std::string sums = dir_.join("sums");
  const std::string noEntry = dir_.join("no-entry");
  testing::writeTestFile(sums, std::string(64, 'a') + "  " + kAssetName + "\n");
  testing::writeTestFile(noEntry, std::string(64, 'a') + "  other\n");
  const std::vector<Case> cases = {
      {{{"SHA256SUMS", sums}},
       "no release artifact \"" + kAssetName + "\" for linux/" + buildArch() +
           " in v2.4.0"},
      {{{kAssetName, newProgram_}}, "release v2.4.0 has no SHA256SUMS asset"},
      {{{kAssetName, newProgram_}, {"SHA256SUMS", noEntry}},
       "no checksum entry for \"" + kAssetName + "\" in SHA256SUMS"},
  };
  for (const Case& c : cases) {
    server_->publishRelease("v2.4.0", c.files);
    Expected<UpdateResult> result = update(Context::background(), settings(),
                                           kBinary, "v2.3.0", "", nullptr);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(), c.error);
    EXPECT_EQ(testing::readTestFile(installed_), kOldProgram);
  }

  // A complete release whose asset route is then removed, so only the download itself fails, with
  // a 404.
  publish("v2.4.0");
  server_->forget("/download/v2.4.0/" + kAssetName);
  Expected<UpdateResult> gone =
      update(Context::background(), settings(), kBinary, "v2.3.0", "", nullptr);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().message(), "download asset: HTTP 404");
  EXPECT_EQ(testing::readTestFile(installed_), kOldProgram);
}

// The running version equals the latest, so the only request is the latest-release lookup.
TEST_F(UpdateFlowTest, AlreadyCurrentDownloadsNothing) {
  publish("v2.4.0");
  Expected<UpdateResult> result =
      update(Context::background(), settings(), kBinary, "v2.4.0", "", nullptr);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->action, Action::AlreadyCurrent);
  EXPECT_EQ(requestedPaths(), std::vector<std::string>{kLatestReleasePath});
}

// The first confirm records its arguments and declines. The update ends as Refused with the
// cancellation reason.
TEST_F(UpdateFlowTest, ADeclinedOrImpossibleConfirmationDownloadsNothing) {
  publish("v2.4.0");
  std::vector<std::pair<std::string, std::string>> asked;
  Expected<UpdateResult> declined =
      update(Context::background(), settings(), kBinary, "v2.3.0", "",
             [&asked](const std::string& from,
                      const std::string& to) -> Expected<bool> {
               asked.emplace_back(from, to);
               return false;
             });
  ASSERT_TRUE(declined.ok());
  EXPECT_EQ(declined->action, Action::Refused);
  EXPECT_EQ(declined->refusedReason, "update cancelled");
  EXPECT_EQ(
      asked,
      (std::vector<std::pair<std::string, std::string>>{{"v2.3.0", "v2.4.0"}}));

  // proceed without an assumed yes, in a session that is not interactive, fails with
  // errCannotPrompt, and update returns that error.
  const UpdaterSettings s = settings();
  Expected<UpdateResult> impossible =
      update(Context::background(), s, kBinary, "v2.3.0", "",
             [&s](const std::string& from, const std::string& to) {
               return proceed(Context::background(), s, false, from, to);
             });
  ASSERT_FALSE(impossible.ok());
  EXPECT_TRUE(isError(impossible.error(), errCannotPrompt()));
  EXPECT_EQ(impossible.error().message(),
            "cannot prompt for confirmation: re-run with --yes to update "
            "non-interactively");
  // Both calls resolve the release before confirming, so the server sees two lookups and no
  // downloads.
  EXPECT_EQ(requestedPaths(),
            (std::vector<std::string>{kLatestReleasePath, kLatestReleasePath}));
  EXPECT_EQ(testing::readTestFile(installed_), kOldProgram);
}

// With GITHUB_TOKEN set, three requests are made. The loop skips the first, the release lookup,
// and checks that the two downloads carry the token but not the API's version or media-type
// headers.
TEST_F(UpdateFlowTest, DownloadsCarryOnlyTheToken) {
  publish("v2.4.0");
  UpdaterSettings s = settings();
  s.environment = [](const std::string& name) {
    return name == "GITHUB_TOKEN" ? std::string("secret-token") : std::string();
  };
  ASSERT_TRUE(
      update(Context::background(), s, kBinary, "v2.3.0", "", nullptr).ok());
  const std::vector<nlohmann::json> requests = server_->requests();
  ASSERT_EQ(requests.size(), 3u);
  for (std::size_t i = 1; i < requests.size(); i++) {
    const nlohmann::json& headers = requests[i]["headers"];
    EXPECT_EQ(headers["Authorization"], "Bearer secret-token");
    EXPECT_FALSE(headers.contains("X-GitHub-Api-Version")) << requests[i];
    EXPECT_NE(headers.value("Accept", ""), "application/vnd.github+json");
  }
}

// A release whose file is a small made-up program, placed wherever the
// test says: `assetUrl` may name "{base}" (the API's host) or "{other}"
// (another loopback host and port).
class ReleaseFileFlowTest : public UpdateFlowTest {
 protected:
  void SetUp() override {
    UpdateFlowTest::SetUp();
    // 256 KiB of bytes computed from each index, so the content is not uniform; kProgramSize must
    // stay equal to this length.
    std::string bytes(256 * 1024, '\0');
    for (std::size_t i = 0; i < bytes.size(); i++) {
      bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    }
    program_ = dir_.join("release/program");
    testing::writeTestFile(program_, bytes);
    const std::string sums = dir_.join("release/SHA256SUMS");
    testing::writeTestFile(sums, sha256Hex(bytes) + "  " + kAssetName + "\n");
    // The asset and its SHA256SUMS are served straight from routes, and publishAt supplies the
    // release listing that points at them.
    server_->serve("/download/v2.4.0/" + kAssetName, {200, {}, "", program_});
    server_->serve("/download/v2.4.0/SHA256SUMS", {200, {}, "", sums});
  }

  // Replaces the latest-release answer with one giving assetUrl and listedSize for this platform's
  // file; the checksum file stays under {base}.
  void publishAt(const std::string& assetUrl, std::int64_t listedSize) {
    const nlohmann::json release = {
        {"tag_name", "v2.4.0"},
        {"html_url", "https://github.com/tavrune/korvalen-backup/releases"},
        {"assets",
         {{{"name", kAssetName},
           {"browser_download_url", assetUrl},
           {"size", listedSize}},
          {{"name", "SHA256SUMS"},
           {"browser_download_url", "{base}/download/v2.4.0/SHA256SUMS"},
           {"size", 200}}}}};
    server_->serve(kLatestReleasePath, {200, {}, release.dump()});
  }

  void expectNothingChanged() const {
    EXPECT_EQ(testing::readTestFile(installed_), kOldProgram);
    EXPECT_EQ(testing::filesIn(dir_.join("bin")),
              std::vector<std::string>{"korvalen-collect"})
        << "no .new or .old file remains";
  }

  // The port after the last ':' of the server base; a request on any other port went to the other
  // listener.
  int apiPort() const {
    const std::string base = server_->base();
    return std::stoi(base.substr(base.rfind(':') + 1));
  }

  static constexpr std::int64_t kProgramSize = 256 * 1024;
  std::string program_;
};

// The token is for the API. A release names its download addresses
// itself, and a redirect leads wherever the server says: only a request
// to the API's own scheme, host and port carries it.
TEST_F(ReleaseFileFlowTest, TheTokenGoesOnlyToTheApiOrigin) {
  struct Case {
    std::string assetUrl;
    bool reachesOtherHost;
  };
  const std::string file = "/download/v2.4.0/" + kAssetName;
  // "{other}" in an answer names the listener that did not give it.
  server_->serve("/moved/" + kAssetName,
                 {302, {{"Location", "{other}" + file}}});
  server_->serve("/home/" + kAssetName,
                 {302, {{"Location", "{other}" + file}}});
  const std::vector<Case> cases = {
      {"{base}" + file, false},
      {"{other}" + file, true},
      {"{base}/moved/" + kAssetName, true},  // redirected away
      {"{other}/home/" + kAssetName, true},  // redirected to the API host
  };
  UpdaterSettings s = settings();
  s.environment = [](const std::string& name) {
    return name == "GH_TOKEN" ? std::string("secret-token") : std::string();
  };
  for (const Case& c : cases) {
    // Each case restores the old program and clears the requests, since the previous case replaced
    // the executable and made its own requests.
    testing::writeTestFile(installed_, kOldProgram);
    server_->clearRequests();
    publishAt(c.assetUrl, kProgramSize);
    Expected<UpdateResult> result =
        update(Context::background(), s, kBinary, "v2.3.0", "", nullptr);
    ASSERT_TRUE(result.ok()) << c.assetUrl << ": " << result.error().message();
    EXPECT_EQ(testing::readTestFile(installed_),
              testing::readTestFile(program_));
    bool otherHostAsked = false;
    for (const nlohmann::json& request : server_->requests()) {
      // A request counts as going to the API by its port alone, and only those requests must carry
      // the token.
      const bool toApi = request["port"] == apiPort();
      otherHostAsked = otherHostAsked || !toApi;
      const nlohmann::json& headers = request["headers"];
      EXPECT_EQ(headers.value("Authorization", ""),
                toApi ? "Bearer secret-token" : "")
          << c.assetUrl << ": " << request;
    }
    // Both redirect cases reach the other listener. In the one that redirects from the other
    // listener back to the API host, the last request carries the token again, because it goes to
    // the API origin.
    EXPECT_EQ(otherHostAsked, c.reachesOtherHost) << c.assetUrl;
  }
}

// A server that sends more than the release lists fills neither memory
// nor disk: the download ends at the listed size plus a margin, or at the
// ceiling, and nothing is left behind.
TEST_F(ReleaseFileFlowTest, ADownloadEndsAtItsListedSizeOrTheCeiling) {
  // Worked limits: a listing of 102400 bytes plus a 65536-byte margin gives 167936. A ceiling of
  // 122880 is lower, so it wins. A listing of 262144 above a 204800 ceiling is rejected before
  // anything is downloaded.
  struct Case {
    std::int64_t listedSize;
    std::uint64_t ceiling;
    bool withLength;
    std::string error;
  };
  const std::string url = server_->base() + "/download/v2.4.0/" + kAssetName;
  const std::string listed = kAssetName + " is listed at 102400 bytes";
  const std::vector<Case> cases = {
      {100 * 1024, 512u << 20, true,
       "download asset: GET " + url +
           ": announced length of 262144 bytes exceeds 167936 bytes (" +
           listed + ")"},
      {100 * 1024, 512u << 20, false,
       "download asset: GET " + url + ": response body exceeds 167936 bytes (" +
           listed + ")"},
      {100 * 1024, 120 * 1024, false,
       "download asset: GET " + url +
           ": response body exceeds 122880 bytes (the most accepted for " +
           kAssetName + ")"},
      {kProgramSize, 200 * 1024, true,
       "download asset: " + kAssetName +
           " is listed at 262144 bytes, more than the 204800 bytes allowed"},
  };
  for (const Case& c : cases) {
    // The last route argument is true in the cases without withLength, so the limit is enforced on
    // the body as it is read rather than on an announced length.
    server_->serve("/download/v2.4.0/" + kAssetName,
                   {200, {}, "", program_, 0, 0, !c.withLength});
    publishAt("{base}/download/v2.4.0/" + kAssetName, c.listedSize);
    UpdaterSettings s = settings();
    s.maxDownloadBytes = c.ceiling;
    Expected<UpdateResult> result =
        update(Context::background(), s, kBinary, "v2.3.0", "", nullptr);
    ASSERT_FALSE(result.ok()) << c.error;
    EXPECT_EQ(result.error().message(), c.error);
    expectNothingChanged();
  }
}

// A cancelled context ends a download that the server keeps waiting on,
// and the executable stays as it was.
TEST_F(ReleaseFileFlowTest, ACancelledDownloadChangesNothing) {
  // The route stalls for 60 seconds, so the download can end in time only through cancellation.
  ServedRoute slow{200, {}, "", program_};
  slow.stallSeconds = 60;
  server_->serve("/download/v2.4.0/" + kAssetName, slow);
  publishAt("{base}/download/v2.4.0/" + kAssetName, kProgramSize);
  ContextAndCancel scope = withCancel(Context::background());
  std::thread canceller([this, &scope] {
    const std::string file = "/download/v2.4.0/" + kAssetName;
    // Polls up to 3000 times at 10 ms for the download request, then waits 200 ms more, so the
    // cancel lands during the download and not before it.
    for (int i = 0; i < 3000; i++) {
      const std::vector<std::string> paths = requestedPaths();
      if (std::find(paths.begin(), paths.end(), file) != paths.end()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    scope.cancel();
  });
  Expected<UpdateResult> result =
      update(scope.context, settings(), kBinary, "v2.3.0", "", nullptr);
  // Joined before the assertions, so the thread never outlives scope or the test.
  canceller.join();
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(isError(result.error(), errContextCanceled()))
      << result.error().message();
  expectNothingChanged();
}

// The prompt through a real terminal: the answer is typed on the master
// side before the question is asked, as a fast typist would.
TEST(ConfirmationPromptTest, OnlyYesProceeds) {
  struct Case {
    std::string typed;
    bool proceeds;
  };
  const std::vector<Case> cases = {
      {"y\n", true},     {"YES \n", true}, {"yes\n", true},
      {"  Y\t\n", true}, {"n\n", false},   {"yep\n", false},
      {"\n", false},     {"no\n", false},  {"yes please\n", false},
  };
  // Only y or yes, in any case and with surrounding spaces or tabs, proceeds; an empty line, other
  // words or extra text count as no.
  for (const Case& c : cases) {
    int master = -1;
    int slave = -1;
    // A fresh pseudo-terminal for each case, so input left over from one case cannot reach the
    // next.
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(::write(master, c.typed.data(), c.typed.size()),
              static_cast<ssize_t>(c.typed.size()));
    std::ostringstream shown;
    UpdaterSettings s;
    s.promptInput = slave;
    s.promptOutput = &shown;
    // isInteractive reports the slave side as a terminal, so proceed prompts instead of failing.
    s.isInteractive = [slave] { return ::isatty(slave) == 1; };
    Expected<bool> answer =
        proceed(Context::background(), s, false, "v2.3.0", "v2.4.0");
    ::close(master);
    ::close(slave);
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(*answer, c.proceeds) << c.typed;
    // The question is written to promptOutput exactly once, with no newline after it.
    EXPECT_EQ(shown.str(), "Update v2.3.0 \u2192 v2.4.0? [y/N]: ");
  }
}

TEST(ConfirmationPromptTest, AnEndedInputIsNo) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[1]);
  std::ostringstream shown;
  UpdaterSettings s;
  s.promptInput = fds[0];
  s.promptOutput = &shown;
  Expected<bool> answer = confirm(Context::background(), s, "v2.3.0", "v2.4.0");
  ::close(fds[0]);
  ASSERT_TRUE(answer.ok());
  EXPECT_FALSE(*answer);
}

// Passing true skips the prompt, so a session that is not interactive still gets yes.
TEST(ConfirmationPromptTest, YesNeedsNoTerminal) {
  UpdaterSettings s;
  s.isInteractive = [] { return false; };
  Expected<bool> answer =
      proceed(Context::background(), s, true, "v2.3.0", "v2.4.0");
  ASSERT_TRUE(answer.ok());
  EXPECT_TRUE(*answer);
}

}  // namespace update_test
}  // namespace korvalen::updater
