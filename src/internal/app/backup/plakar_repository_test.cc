/*
 * Tests opening the repository and setting up the cache against a recording engine whose open can
 * be made to fail and whose create always succeeds. Each case counts how often the engine was
 * asked to open or create and checks what reached the log. The first test uses a location with a
 * secret in its user information, so it checks that the secret is masked in error text and log
 * lines and that the warning about it comes once. The cache tests use an injected environment
 * lookup and a temporary directory instead of the real home.
 */
#include "backup/plakar_repository.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backup/plakar_context.h"
#include "support/fake_repository.h"
#include "support/log_capture.h"
#include "support/test_environment.h"
#include "support/test_files.h"

namespace korvalen {
namespace plakar_repository_test {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Only repoPath is set; every other field keeps its default.
PlakarConfig repositoryAt(const std::string& repoPath) {
  PlakarConfig config;
  config.repoPath = repoPath;
  return config;
}

PlakarConfig cacheAt(const std::string& cacheDir) {
  PlakarConfig config;
  config.cacheDir = cacheDir;
  return config;
}

// An engine whose open answers `openResult` and which records what was
// asked of it.
struct RecordingEngine {
  // When unset, open succeeds with a fake repository. When set, its error is returned only after
  // the store has been recorded, so a failed open still counts in `opened`.
  std::function<Error()> openFailure;
  std::vector<snapshot::StoreConfig> opened;
  std::vector<snapshot::StoreConfig> created;
  // Every fake repository either opener hands out shares this state.
  std::shared_ptr<testing::FakeRepositoryState> state =
      std::make_shared<testing::FakeRepositoryState>();

  // Both lambdas capture `this`, so the RecordingEngine must outlive the returned engine and every
  // call made through it.
  SnapshotEngine engine() {
    return SnapshotEngine{
        .open = [this](const Context&, const snapshot::EngineContext&,
                       const snapshot::StoreConfig& store)
            -> Expected<std::unique_ptr<snapshot::Repository>> {
          opened.push_back(store);
          if (openFailure) return openFailure();
          return std::unique_ptr<snapshot::Repository>(
              std::make_unique<testing::FakeRepository>(state));
        },
        .create = [this](const Context&, const snapshot::EngineContext&,
                         const snapshot::StoreConfig& store)
            -> Expected<std::unique_ptr<snapshot::Repository>> {
          // Create never fails here; a case that expects no creation relies on openOrCreateRepo
          // not calling it at all.
          created.push_back(store);
          return std::unique_ptr<snapshot::Repository>(
              std::make_unique<testing::FakeRepository>(state));
        }};
  }
};

// Only a location that holds no repository gets a new one: a refused
// credential or an unreachable server must never lead to writing a fresh
// repository over one that holds backups.
TEST(OpenOrCreateRepo, CreatesOnlyWhereNoRepositoryIs) {
  // The secret sits in the user information, so every case also exercises masking and the
  // once-per-run warning.
  const std::string repo = "s3://AKUSER:topsecret@minio:9000/bucket";
  const struct {
    const char* name;
    std::function<Error()> openFailure;
    bool creates;
    std::string error;
  } cases[] = {
      {"an existing repository is opened", {}, false, ""},
      {"an empty location gets one",
       [] { return wrapError(snapshot::noRepositoryError(), "fs:///x"); }, true,
       ""},
      {"a refused credential writes nothing",
       [] { return makeError("403 SignatureDoesNotMatch for topsecret"); },
       false,
       "failed to open plakar repository: 403 SignatureDoesNotMatch for ***"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingEngine recording;
    recording.openFailure = c.openFailure;
    testing::LogCapture log;
    Expected<std::unique_ptr<snapshot::Repository>> repository =
        openOrCreateRepo(Context::background(), snapshot::EngineContext{},
                         repositoryAt(repo), testing::environmentOf(),
                         recording.engine());
    // Every case opens exactly once. Creation follows only the case whose open fails with the
    // wrapped noRepositoryError, so the wrapped form still counts as an empty location.
    EXPECT_EQ(recording.opened.size(), 1u);
    EXPECT_EQ(recording.created.size(), c.creates ? 1u : 0u);
    if (c.error.empty()) {
      ASSERT_TRUE(repository.ok()) << repository.error().message();
    } else {
      // The engine's 403 text names the secret; the expected message has it replaced by ***.
      EXPECT_EQ(repository.error().message(), c.error);
    }
    if (c.creates) {
      EXPECT_THAT(log.messages("info"),
                  ElementsAre("Creating new Plakar repository: "
                              "s3://AKUSER:***@minio:9000/bucket",
                              "Plakar repository created: "
                              "s3://AKUSER:***@minio:9000/bucket"));
    }
    // Once per run, naming the safer way.
    const std::vector<std::string> warnings = log.messages("warning");
    // The warning is asserted in all three cases, including the failed open, so it does not depend
    // on the open succeeding.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_THAT(warnings[0], HasSubstr("AWS_ACCESS_KEY_ID and "
                                       "AWS_SECRET_ACCESS_KEY"));
    // Each captured line is checked as serialised JSON, so no field of it may carry the plain
    // secret.
    for (const nlohmann::json& line : log.lines()) {
      EXPECT_THAT(line.dump(), Not(HasSubstr("topsecret")));
    }
  }
}

TEST(OpenExistingRepo, NeverCreates) {
  RecordingEngine recording;
  recording.openFailure = [] {
    return wrapError(snapshot::noRepositoryError(), "empty");
  };
  Expected<std::unique_ptr<snapshot::Repository>> repository = openExistingRepo(
      Context::background(), snapshot::EngineContext{},
      repositoryAt("/srv/none"), testing::environmentOf(), recording.engine());
  EXPECT_EQ(repository.error().message(),
            "no snapshot repository at fs:///srv/none");
  // Even the no-repository error leaves create untouched.
  EXPECT_THAT(recording.created, IsEmpty());
}

TEST(PlakarContext, TheCacheLivesUnderHomeElseTheTemporaryDirectory) {
  const struct {
    std::map<std::string, std::string> environment;
    const char* cacheDir;
  } cases[] = {
      {{{"HOME", "/root"}, {"TMPDIR", "/var/tmp"}},
       "/root/.cache/korvalen-backup/plakar"},
      {{{"TMPDIR", "/var/tmp"}}, "/var/tmp/.cache/korvalen-backup/plakar"},
      {{}, "/tmp/.cache/korvalen-backup/plakar"},
  };
  // Fallback order: HOME, then TMPDIR, then /tmp, each followed by .cache/korvalen-backup/plakar.
  for (const auto& c : cases) {
    EXPECT_EQ(defaultCacheDir(testing::environmentOf(c.environment)),
              c.cacheDir);
  }

  testing::TempDir dir;
  // The nested path a/b does not exist yet and must be created as a whole.
  Expected<snapshot::EngineContext> context =
      initPlakarContext(cacheAt(dir.join("a/b")), testing::environmentOf());
  ASSERT_TRUE(context.ok()) << context.error().message();
  EXPECT_TRUE(testing::pathExists(dir.join("a/b")));
  EXPECT_EQ(context->clientId, "korvalen-backup");
  EXPECT_EQ(context->maxConcurrency, 4);
  EXPECT_THAT(context->hostname, Not(IsEmpty()));

  // A plain file in the way makes the directory beneath it impossible to create, and the failure
  // must name that path.
  testing::writeTestFile(dir.join("file"), "x");
  Expected<snapshot::EngineContext> refused = initPlakarContext(
      cacheAt(dir.join("file/cache")), testing::environmentOf());
  EXPECT_THAT(refused.error().message(),
              HasSubstr("failed to create cache directory " +
                        dir.join("file/cache") + ": "));
}

}  // namespace plakar_repository_test
}  // namespace korvalen
