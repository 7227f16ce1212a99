// The runner of a collection plan, with collectors made of plain lambdas,
// a Docker backend over a scripted docker and real files.
#include "collect/collect_runner.h"

#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "collect/collect_skip_error.h"
#include "collect/partial_failures.h"
#include "config/format_bytes.h"
#include "core/context.h"
#include "exec/command_executor.h"
#include "exec/timeout_error.h"
#include "support/log_capture.h"
#include "support/process_checks.h"
#include "support/re2_matchers.h"
#include "support/scripted_ops.h"
#include "support/test_archive.h"
#include "support/test_files.h"

namespace korvalen {
namespace collect_runner_test {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::FullyMatches;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::readTestFile;
using ::testing::StartsWith;
using testing::writeTestFile;

// A collector with an empty skip check, so the runner goes straight to `run`; the name is both the
// manifest entry's name and the one in the "Collecting <name>" log line.
Collector runs(std::string name, RunFunction run) {
  return Collector{std::move(name), {}, std::move(run)};
}

// A collector whose running is itself a test failure, for plans that must end before any collector
// starts; the lambda keeps its own copy of the name for the failure message.
Collector mustNotRun(std::string name) {
  return runs(name, [name](CollectContext&) {
    ADD_FAILURE() << name << " ran";
    return Error();
  });
}

// Names in a directory, without "." and "..".
std::vector<std::string> entriesOf(const std::string& dir) {
  // An unopenable or missing directory gives an empty list, so "the output directory holds
  // nothing" and "it was never made" both read as IsEmpty in the assertions below.
  std::vector<std::string> names;
  DIR* handle = ::opendir(dir.c_str());
  if (handle == nullptr) return names;
  while (dirent* entry = ::readdir(handle)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(handle);
  // Sorted so ElementsAre comparisons do not depend on the order readdir returns.
  std::sort(names.begin(), names.end());
  return names;
}

// Exact match on the archived path; the pointer refers into `entries` and is only valid while that
// vector lives, nullptr when no entry has the name.
const testing::ArchivedEntry* findEntry(
    const std::vector<testing::ArchivedEntry>& entries,
    const std::string& name) {
  for (const auto& entry : entries) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

// Throws rather than parsing an empty string, so an archive without a manifest fails the test with
// a clear message.
nlohmann::json manifestIn(const std::string& archive) {
  const auto entries = testing::readArchive(archive);
  const auto* manifest = findEntry(entries, "bundle/bundle_information.json");
  if (manifest == nullptr) throw std::runtime_error("no manifest in archive");
  return nlohmann::json::parse(manifest->content);
}

// A Docker backend for project "kv" selected over a scripted docker; the
// plans under test never reach it, but the runner names it.
class CollectRunner : public ::testing::Test {
 protected:
  // Scripting project "kv" lets ensureBackend pick the Docker backend; the inner LogCapture
  // swallows the lines of that selection, so `log_`, made last, holds only what the run logs. On
  // failure the test is marked failed and backend_ stays null.
  CollectRunner() : scripted_(testing::makeScriptedOps()) {
    testing::scriptDockerProject(*scripted_.runner, "kv");
    {
      testing::LogCapture quiet;
      Expected<EnvironmentBackend*> backend = scripted_.ops->ensureBackend();
      EXPECT_TRUE(backend.ok()) << backend.error().message();
      backend_ = backend.ok() ? *backend : nullptr;
    }
    // A directory that does not exist yet, so every run must create it itself.
    options_.outputDir = dir_.join("out");
    // Checked later both in the manifest's log_lines and in the options a collector sees.
    options_.logLines = 100;
    log_ = std::make_unique<testing::LogCapture>();
  }

  Error run(const std::vector<Collector>& plan, const RunHooks& hooks = {}) {
    return runCollectPlan(*scripted_.ops, *backend_, plan, options_, hooks);
  }

  // The one archive in the output directory; fails the test otherwise.
  std::string onlyArchive() {
    // Exactly one entry must be left: the archive, named support_bundle_ plus a collect id of 8
    // digits, an underscore and 6 digits; staging leftovers or a second archive make the count
    // fail.
    const std::vector<std::string> names = entriesOf(options_.outputDir);
    EXPECT_EQ(names.size(), 1u) << ::testing::PrintToString(names);
    // Returns an empty path when nothing is there, after the count check has already failed the
    // test.
    if (names.empty()) return "";
    EXPECT_THAT(names.front(),
                FullyMatches(R"(support_bundle_\d{8}_\d{6}\.tar\.gz)"));
    return options_.outputDir + "/" + names.front();
  }

  testing::TempDir dir_;
  testing::ScriptedOps scripted_;
  EnvironmentBackend* backend_ = nullptr;
  CollectOptions options_;
  std::unique_ptr<testing::LogCapture> log_;
};

TEST_F(CollectRunner, RecordsOneOutcomePerCollectorInPlanOrder) {
  // A partial error whose cause chain holds a wrapped timeout: the manifest reason expected below
  // is only "timed out after 60s", while the warning carries the whole partial message.
  const Error timedOut = partialError(
      "partial cache collection",
      {"slowlog: " + timeoutError(60s).message(), "info: exit status 1"},
      wrapError(timeoutError(60s), "slowlog"));
  const std::vector<Collector> plan{
      Collector{"absent",
                [](CollectContext&) {
                  // A true skip decision records "skipped" with this reason and logs it at info,
                  // and the run function is never called.
                  return SkipDecision{true, "service not deployed"};
                },
                [](CollectContext&) {
                  ADD_FAILURE() << "a skipped collector ran";
                  return Error();
                }},
      Collector{"skip-aborts",
                [](CollectContext&) -> SkipDecision {
                  // A skip check that throws records the collector as failed with "panic: " and
                  // the exception text; its run function is left empty because it is never
                  // reached.
                  throw std::runtime_error("boom");
                },
                {}},
      runs("backup",
           [](CollectContext& cc) {
             writeTestFile(cc.bundlePath("backup/note.txt"), "made a backup");
             // Recorded as "artifact" in the manifest entry because the collector succeeded.
             cc.setArtifact("/backups/korvalen_backup_1.tar.gz");
             return Error();
           }),
      runs("benchmark",
           [](CollectContext& cc) {
             // An artifact set by a collector that ends skipped or failed does not appear in its
             // entry, and "plain" later sees an empty artifact, so each collector starts without
             // one.
             cc.setArtifact("/stale/one");
             // The skip error is wrapped, yet the entry is "skipped" with the skip error's own
             // reason and not the wrapping text.
             return wrapError(collectSkipError("benchmark image unavailable"),
                              "failed to pull image");
           }),
      runs("cache-status",
           [timedOut](CollectContext& cc) {
             cc.setArtifact("/stale/two");
             return timedOut;
           }),
      runs("metrics",
           [](CollectContext&) {
             return makeError("docker stats failed: exit status 1: boom");
           }),
      runs("throws",
           [](CollectContext&) -> Error {
             // A standard exception becomes "panic: " followed by what(); a throw of a
             // non-exception value, next, becomes "panic: unknown exception".
             throw std::logic_error("vector index out of range");
           }),
      runs("throws-other", [](CollectContext&) -> Error { throw 42; }),
      runs("plain",
           [](CollectContext& cc) {
             EXPECT_THAT(cc.artifact, IsEmpty());
             return Error();
           }),
  };

  // Every kind of collector outcome still leaves the run itself successful.
  ASSERT_TRUE(run(plan).ok());

  const std::string archive = onlyArchive();
  nlohmann::json manifest = manifestIn(archive);
  // Duration and size vary between runs, so they are only checked to be integers and then erased
  // before the rest of each entry is compared exactly.
  for (nlohmann::json& entry : manifest["collectors"]) {
    EXPECT_TRUE(entry.at("duration_ms").is_number_integer()) << entry;
    EXPECT_TRUE(entry.at("bytes").is_number_integer()) << entry;
    entry.erase("duration_ms");
    entry.erase("bytes");
  }
  EXPECT_EQ(manifest["collectors"], nlohmann::json::parse(R"([
    {"name": "absent", "status": "skipped", "reason": "service not deployed"},
    {"name": "skip-aborts", "status": "failed", "reason": "panic: boom"},
    {"name": "backup", "status": "success",
     "artifact": "/backups/korvalen_backup_1.tar.gz"},
    {"name": "benchmark", "status": "skipped",
     "reason": "benchmark image unavailable"},
    {"name": "cache-status", "status": "failed",
     "reason": "timed out after 60s"},
    {"name": "metrics", "status": "failed",
     "reason": "docker stats failed: exit status 1: boom"},
    {"name": "throws", "status": "failed",
     "reason": "panic: vector index out of range"},
    {"name": "throws-other", "status": "failed",
     "reason": "panic: unknown exception"},
    {"name": "plain", "status": "success"}
  ])"));
  EXPECT_EQ(manifest["environment"], "docker");
  EXPECT_EQ(manifest["log_lines"], 100);
  // The collect id in the manifest is the one in the archive's file name.
  EXPECT_EQ(
      "support_bundle_" + manifest["collect_id"].get<std::string>() + ".tar.gz",
      archive.substr(archive.rfind('/') + 1));

  // Only collectors that actually start get a "Collecting" line; a skip decision gives an info
  // line, while a skip error returned by a running collector, like every failure, gives a warning.
  EXPECT_THAT(
      log_->messages("info"),
      ElementsAre("Collecting troubleshooting bundle",
                  "Skipping absent: service not deployed", "Collecting backup",
                  "Collecting benchmark", "Collecting cache-status",
                  "Collecting metrics", "Collecting throws",
                  "Collecting throws-other", "Collecting plain",
                  "Creating bundle archive...", "Bundle created successfully"));
  EXPECT_THAT(
      log_->messages("warning"),
      ElementsAre("Collector skip-aborts failed: panic: boom",
                  "Collector benchmark skipped: benchmark image unavailable",
                  "Collector cache-status failed: " + timedOut.message(),
                  "Collector metrics failed: docker stats failed: exit "
                  "status 1: boom",
                  "Collector throws failed: panic: vector index out of range",
                  "Collector throws-other failed: panic: unknown exception"));
}

TEST_F(CollectRunner, PacksTheBundleTreeWithItsManifest) {
  const std::vector<Collector> plan{runs("server-info", [](CollectContext& cc) {
    writeTestFile(cc.bundlePath("server/version.txt"), "2.3.0\n");
    // Changes a collector makes to the shared manifest are written into the packed manifest.
    cc.manifest.korvalenVersion = "2.3.0";
    return Error();
  })};
  ASSERT_TRUE(run(plan).ok());

  const std::string archive = onlyArchive();
  const auto entries = testing::readArchive(archive);
  std::vector<std::string> names;
  for (const auto& entry : entries) names.push_back(entry.name);
  // Entries come sorted under "bundle/"; the manifest, the redaction report and the HTML report
  // appear though the collector wrote none of them.
  EXPECT_THAT(names,
              ElementsAre("bundle", "bundle/bundle_information.json",
                          "bundle/redaction_report.json", "bundle/report.html",
                          "bundle/server", "bundle/server/version.txt"));
  EXPECT_EQ(findEntry(entries, "bundle/server/version.txt")->content,
            "2.3.0\n");
  const nlohmann::json manifest = manifestIn(archive);
  EXPECT_EQ(manifest["korvalen_version"], "2.3.0");
  // Without a describe hook the manifest has neither edition nor helm keys.
  EXPECT_FALSE(manifest.contains("edition"));
  EXPECT_FALSE(manifest.contains("helm"));
}

// The page shows the containers as the run listed them, from the answer
// the run already had, and the error lines of the logs in the tree.
TEST_F(CollectRunner, TheReportShowsWhatTheRunSawWithoutAskingAgain) {
  // The exact listing the scripted docker answers; its reply gives one restarting container with
  // exit code 137.
  const std::vector<std::string> ps{"docker",   "compose", "-p", "kv",   "ps",
                                    "--format", "json",    "-a", "cache"};
  scripted_.runner->on(
      ps, testing::Reply{
              R"({"Name":"kv-cache-1","Service":"cache","State":"restarting",)"
              R"("Status":"Restarting (137) 2 seconds ago","ExitCode":137})"});
  const std::vector<Collector> plan{runs("logs/cache", [](CollectContext& cc) {
    // This call is what makes the run list the containers, once.
    EXPECT_TRUE(cc.serviceReplicas("cache").ok());
    // One INFO and one ERROR line; the ERROR line carries markup that the report must escape.
    writeTestFile(cc.bundlePath("logs/cache/kv-cache-1.log"),
                  "2025-03-14 00:00:00 INFO up\n"
                  "2025-03-14 00:00:01 ERROR <script>alert(1)</script>\n");
    return Error();
  })};
  ASSERT_TRUE(run(plan).ok());

  const auto entries = testing::readArchive(onlyArchive());
  const testing::ArchivedEntry* report =
      findEntry(entries, "bundle/report.html");
  ASSERT_NE(report, nullptr);
  // The report inside the archive is readable by its owner only.
  EXPECT_EQ(report->perm & 07777, 0600u);
  // Each string must appear verbatim in the page: the container row built from the listing, the
  // per-service numbers including the count of error lines, and the collector's status row.
  for (
      std::string_view shown :
      {R"(<td class="container">kv-cache-1</td><td class="state">restarting</td><td class="status">Restarting (137) 2 seconds ago</td><td class="restarts number">&#8212;</td><td class="last-exit">exit code 137 (SIGKILL: the out-of-memory killer or a forced stop)</td>)",
       R"(<td class="service">cache</td><td class="number">1</td><td class="number">2</td><td class="errors number">1</td>)",
       R"(<td class="name">logs/cache</td><td class="status status-success">success</td>)"}) {
    EXPECT_NE(report->content.find(shown), std::string::npos) << shown;
  }
  // The markup from the log line never appears as a raw tag.
  EXPECT_EQ(report->content.find("<script>"), std::string::npos);
  // Counts every listing the scripted docker saw; one means the report reused the collector's
  // answer.
  int listings = 0;
  for (const testing::Call& call : scripted_.runner->calls()) {
    if (call.argv == ps) ++listings;
  }
  EXPECT_EQ(listings, 1) << "the page asked for nothing";
}

TEST_F(CollectRunner, LogsWhereTheRunGoesAndWhatItMade) {
  // An empty plan still produces an archive, with an empty collectors array.
  ASSERT_TRUE(run({}).ok());
  const std::string archive = onlyArchive();
  const std::vector<nlohmann::json> lines = log_->lines();
  ASSERT_FALSE(lines.empty());

  // The first log line carries the run's collect id, output directory and environment as fields.
  const nlohmann::json& start = lines.front();
  EXPECT_EQ(start["msg"], "Collecting troubleshooting bundle");
  EXPECT_THAT(start["collect_id"].get<std::string>(),
              FullyMatches(R"(\d{8}_\d{6})"));
  EXPECT_EQ(start["output_dir"], options_.outputDir);
  EXPECT_EQ(start["environment"], "docker");

  const nlohmann::json& done = lines.back();
  struct stat info {};
  ASSERT_EQ(::stat(archive.c_str(), &info), 0);
  EXPECT_EQ(done["msg"], "Bundle created successfully");
  EXPECT_EQ(done["level"], "info");
  EXPECT_EQ(done["path"], archive);
  // The logged size is the archive's size on disk, as bytes and in formatBytes form.
  EXPECT_EQ(done["size_bytes"], static_cast<std::int64_t>(info.st_size));
  EXPECT_EQ(done["size_human"], formatBytes(info.st_size));

  const nlohmann::json manifest = manifestIn(archive);
  EXPECT_EQ(manifest["collectors"], nlohmann::json::array());
}

// Each entry says what its own collector added and how long it ran, not
// what the tree held before it.
TEST_F(CollectRunner, RecordsEachCollectorsTimeAndBytes) {
  const std::vector<Collector> plan{
      runs("writes",
           [](CollectContext& cc) {
             // 1000 plus 24 bytes, so this entry's bytes are expected to be 1024.
             writeTestFile(cc.bundlePath("logs/a.log"), std::string(1000, 'a'));
             writeTestFile(cc.bundlePath("logs/b.log"), std::string(24, 'b'));
             return Error();
           }),
      runs("slow-and-failing",
           [](CollectContext& cc) -> Error {
             // Sleeps so the duration of this entry is at least 30 ms.
             std::this_thread::sleep_for(std::chrono::milliseconds(30));
             // Three bytes written before failing still count for the failed collector.
             writeTestFile(cc.bundlePath("metrics/partial.txt"), "xyz");
             return errorf("boom");
           }),
      runs("writes-nothing", [](CollectContext&) { return Error(); }),
  };
  ASSERT_TRUE(run(plan).ok());
  const nlohmann::json manifest = manifestIn(onlyArchive());
  const nlohmann::json& collectors = manifest["collectors"];
  ASSERT_EQ(collectors.size(), 3u);
  EXPECT_EQ(collectors[0]["bytes"], 1024);
  EXPECT_EQ(collectors[1]["status"], "failed");
  EXPECT_EQ(collectors[1]["bytes"], 3);
  EXPECT_GE(collectors[1]["duration_ms"].get<std::int64_t>(), 30);
  // Zero for a collector that wrote nothing, though the tree already holds 1027 bytes from the
  // earlier ones: bytes are what each collector added.
  EXPECT_EQ(collectors[2]["bytes"], 0);
}

TEST_F(CollectRunner, DescribesTheDeploymentBeforeAnyCollector) {
  bool described = false;
  RunHooks hooks;
  // The hook gets the run's own backend and a manifest with no collector entries yet, which shows
  // it runs before the first collector.
  hooks.describe = [&](const Context&, EnvironmentBackend& backend,
                       BundleManifest& manifest) {
    EXPECT_EQ(&backend, backend_);
    EXPECT_THAT(manifest.collectors, IsEmpty());
    manifest.edition = "enterprise";
    manifest.helm = HelmRelease{"korvalen", "korvalen", "2.3.0"};
    described = true;
  };
  // The first collector already sees what the hook wrote into the manifest.
  const std::vector<Collector> plan{runs("first", [&](CollectContext& cc) {
    EXPECT_TRUE(described);
    EXPECT_EQ(cc.manifest.edition, "enterprise");
    return Error();
  })};
  ASSERT_TRUE(run(plan, hooks).ok());
  const nlohmann::json manifest = manifestIn(onlyArchive());
  EXPECT_EQ(manifest["edition"], "enterprise");
  // The third field of the HelmRelease is written as chart_version.
  EXPECT_EQ(manifest["helm"]["chart_version"], "2.3.0");
}

TEST_F(CollectRunner, StagesInAPrivateDirectoryThatIsGoneAfterwards) {
  std::string staging;
  const std::vector<Collector> plan{runs("look", [&](CollectContext& cc) {
    // Expected layout: <outputDir>/korvalen_collect_<digits>/bundle; the staging directory is mode
    // 0700 and bundle is a directory in it.
    const std::string bundle = cc.bundleDir;
    EXPECT_EQ(bundle.substr(bundle.rfind('/') + 1), "bundle");
    staging = bundle.substr(0, bundle.rfind('/'));
    EXPECT_EQ(staging.substr(0, staging.rfind('/')), options_.outputDir);
    EXPECT_THAT(staging.substr(staging.rfind('/') + 1),
                FullyMatches(R"(korvalen_collect_\d+)"));
    struct stat info {};
    EXPECT_EQ(::stat(staging.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_EQ(::stat(bundle.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(cc.opts.logLines, 100);
    return Error();
  })};
  ASSERT_TRUE(run(plan).ok());
  ASSERT_FALSE(staging.empty());
  // After the run the staging path no longer exists, while the archive stays in the output
  // directory.
  EXPECT_NE(::access(staging.c_str(), F_OK), 0) << staging << " is left";
  onlyArchive();
}

TEST_F(CollectRunner, CreatesMissingOutputDirectories) {
  // Three levels that do not exist are all created.
  options_.outputDir = dir_.join("a/b/c");
  ASSERT_TRUE(run({}).ok());
  onlyArchive();
}

TEST_F(CollectRunner, RefusesAnUnusableOutputDirectory) {
  writeTestFile(dir_.join("file"), "x");
  struct Case {
    std::string outputDir;
    std::string error;
  };
  // A file as output directory fails with "not a directory"; a path below a file names the file as
  // the mkdir that failed; an empty path fails with "no such file or directory".
  const Case cases[] = {
      {dir_.join("file"), "failed to create output directory " +
                              dir_.join("file") + ": mkdir " +
                              dir_.join("file") + ": not a directory"},
      {dir_.join("file/sub"), "failed to create output directory " +
                                  dir_.join("file/sub") + ": mkdir " +
                                  dir_.join("file") + ": not a directory"},
      {"",
       "failed to create output directory : mkdir : no such file or "
       "directory"},
  };
  for (const Case& c : cases) {
    options_.outputDir = c.outputDir;
    // mustNotRun shows the run stops before any collector when the directory cannot be made.
    EXPECT_EQ(run({mustNotRun("logs/cache")}).message(), c.error);
  }
  // Nothing is created next to the file by any of the three failed runs.
  EXPECT_THAT(entriesOf(dir_.path()), ElementsAre("file"));
}

TEST_F(CollectRunner, ManifestFailureEndsTheRunUnwrapped) {
  std::string manifestPath;
  const std::vector<Collector> plan{runs("odd", [&](CollectContext& cc) {
    // A directory at the manifest's path makes writing the manifest fail after every collector has
    // run.
    manifestPath = cc.bundlePath("bundle_information.json");
    EXPECT_EQ(::mkdir(manifestPath.c_str(), 0755), 0);
    return Error();
  })};
  const Error err = run(plan);
  // The message starts directly with the manifest error, with no outer wrapping, and no archive or
  // staging directory is left.
  EXPECT_THAT(err.message(), StartsWith("failed to write bundle manifest " +
                                        manifestPath + ": "));
  EXPECT_THAT(entriesOf(options_.outputDir), IsEmpty());
}

// A link or a FIFO that a copy out of a container left in the tree is left
// out of the archive, never followed or opened, and named in a warning;
// the rest is packed.
TEST_F(CollectRunner, OtherFileTypesAreLeftOutWithAWarning) {
  // Outside the bundle tree: the link made below points here, and its content must not reach the
  // archive.
  const std::string secret = dir_.join("secret.txt");
  writeTestFile(secret, "not for the bundle\n");
  const std::vector<Collector> plan{runs("odd files", [&](CollectContext& cc) {
    writeTestFile(cc.bundlePath("database/debug.log"), "kept\n");
    EXPECT_EQ(
        ::symlink(secret.c_str(), cc.bundlePath("database/neo4j.log").c_str()),
        0);
    // Opening it for reading would block for ever: nobody writes to it.
    EXPECT_EQ(::mkfifo(cc.bundlePath("database/pipe").c_str(), 0644), 0);
    return Error();
  })};
  ASSERT_TRUE(run(plan).ok());

  const auto entries = testing::readArchive(onlyArchive());
  std::vector<std::string> names;
  for (const auto& entry : entries) names.push_back(entry.name);
  // Only the regular file is packed; the link and the pipe are absent, and the rest of the tree is
  // unaffected.
  EXPECT_THAT(
      names, ElementsAre("bundle", "bundle/bundle_information.json",
                         "bundle/database", "bundle/database/debug.log",
                         "bundle/redaction_report.json", "bundle/report.html"));
  // One warning per left-out path, naming its path in the archive and its file type.
  EXPECT_THAT(log_->messages("warning"),
              ElementsAre("Leaving bundle/database/neo4j.log out of the "
                          "archive: it is a symbolic link",
                          "Leaving bundle/database/pipe out of the archive: "
                          "it is a named pipe"));
}

// The collect ids of the coming seconds, so that a test can prepare the
// names a run is about to use.
std::vector<std::string> comingCollectIDs(int seconds) {
  // Offsets run from -1 to seconds-1, so 10 gives 11 ids, from one second before now to nine
  // after; each is the UTC time as %Y%m%d_%H%M%S, fifteen characters, well inside the 32-byte
  // buffer.
  std::vector<std::string> ids;
  const auto now = std::chrono::system_clock::now();
  for (int offset = -1; offset < seconds; ++offset) {
    const std::time_t when = std::chrono::system_clock::to_time_t(
        now + std::chrono::seconds(offset));
    std::tm utc{};
    ::gmtime_r(&when, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d_%H%M%S", &utc);
    ids.push_back(text);
  }
  return ids;
}

// A link at the archive name must not make the run write where it points,
// and a file that another user made there keeps its content and its
// owner: the bundle goes to the next free name, readable by its owner only
// whatever the umask.
TEST_F(CollectRunner, TakenArchiveNamesAreNeverWrittenThrough) {
  const std::string target = dir_.join("target");
  writeTestFile(target, "their data\n");
  // Made by hand so the planted names can be placed before the run.
  ASSERT_EQ(::mkdir(options_.outputDir.c_str(), 0755), 0);
  std::vector<std::string> planted;
  // For every id the run may pick: the plain name is a link to `target` and the _2 name is a
  // regular file given an owner other than the test's user, so the only free name is _3. Changing
  // the owner needs the privilege to chown.
  for (const std::string& id : comingCollectIDs(10)) {
    const std::string link =
        options_.outputDir + "/support_bundle_" + id + ".tar.gz";
    const std::string theirs =
        options_.outputDir + "/support_bundle_" + id + "_2.tar.gz";
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    writeTestFile(theirs, "their archive\n");
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(theirs.c_str(), 0644), 0);
    planted.push_back(link);
    planted.push_back(theirs);
  }
  // With umask 0 the mode checked below cannot come from the umask; the previous umask is put back
  // right after the run.
  const mode_t previousUmask = ::umask(0);
  const Error err = run({});
  ::umask(previousUmask);
  ASSERT_TRUE(err.ok()) << err.message();

  // The link's target still holds its own content, so the run never wrote through the link.
  EXPECT_EQ(readTestFile(target), "their data\n");
  for (const std::string& path : planted) {
    struct stat info {};
    ASSERT_EQ(::lstat(path.c_str(), &info), 0) << path;
    // lstat does not follow links, so planted links are left as they are; only the regular files
    // are checked for content and owner.
    if (S_ISLNK(info.st_mode)) continue;
    EXPECT_EQ(readTestFile(path), "their archive\n") << path;
    EXPECT_EQ(info.st_uid, 65534u) << path;
  }
  std::vector<std::string> made;
  for (const std::string& name : entriesOf(options_.outputDir)) {
    const std::string path = options_.outputDir + "/" + name;
    // Whatever is in the directory and was not planted is what the run made; it must be one
    // regular file, mode 0600, owned by the test's effective user.
    if (std::find(planted.begin(), planted.end(), path) == planted.end()) {
      made.push_back(path);
    }
  }
  ASSERT_EQ(made.size(), 1u) << ::testing::PrintToString(made);
  EXPECT_THAT(made[0],
              FullyMatches(RE2::QuoteMeta(options_.outputDir) +
                           R"(/support_bundle_\d{8}_\d{6}_3\.tar\.gz)"));
  struct stat info {};
  ASSERT_EQ(::lstat(made[0].c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(info.st_uid, ::geteuid());
  // The final log line names the _3 path the archive actually got.
  EXPECT_EQ(log_->lines().back()["path"], made[0]);
  // A name ending "_<id>_3.tar.gz" has 9 characters after the 15-character id, so the id starts 24
  // characters from the end.
  EXPECT_EQ(manifestIn(made[0])["collect_id"],
            made[0].substr(made[0].size() - 24, 15));
}

TEST_F(CollectRunner, ArchiveIsReadableByItsOwnerOnlyWhateverTheUmask) {
  // Three umasks including 0277, which masks even the owner's write bit; each round removes its
  // archive so onlyArchive finds just the next one.
  for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0277}}) {
    const mode_t previousUmask = ::umask(mask);
    const Error err = run({});
    ::umask(previousUmask);
    ASSERT_TRUE(err.ok()) << err.message();
    const std::string archive = onlyArchive();
    struct stat info {};
    ASSERT_EQ(::stat(archive.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u) << std::oct << mask;
    ASSERT_EQ(::unlink(archive.c_str()), 0);
  }
}

TEST_F(CollectRunner, RunsInTheSameSecondKeepBothArchives) {
  // Each plan writes its own text into note.txt, so the two archives can be told apart.
  auto writes = [](std::string text) {
    return std::vector<Collector>{runs("note", [text](CollectContext& cc) {
      writeTestFile(cc.bundlePath("note.txt"), text);
      return Error();
    })};
  };
  // The runs take milliseconds; a second boundary between them only asks
  // for another try.
  for (int attempt = 0; attempt < 5; ++attempt) {
    ASSERT_TRUE(run(writes("first")).ok());
    ASSERT_TRUE(run(writes("second")).ok());
    const std::vector<std::string> names = entriesOf(options_.outputDir);
    ASSERT_EQ(names.size(), 2u) << ::testing::PrintToString(names);
    const std::string first = names[0];
    const std::string second = names[1];
    // The first 30 characters are "support_bundle_" plus the 15-character id; when they differ the
    // runs fell in different seconds, so both archives are removed and the pair is run again.
    if (first.substr(0, 30) != second.substr(0, 30)) {
      for (const std::string& name : names) {
        ASSERT_EQ(::unlink((options_.outputDir + "/" + name).c_str()), 0);
      }
      continue;
    }
    // Sorting puts the plain name first, since '.' sorts before '_' right after the id; the second
    // run must then be <same prefix>_2.tar.gz.
    EXPECT_THAT(second, FullyMatches(RE2::QuoteMeta(first.substr(0, 30)) +
                                     R"(_2\.tar\.gz)"));
    // Each archive holds its own run's note, so the second run did not overwrite the first.
    for (const auto& [name, text] :
         {std::pair{first, "first"}, std::pair{second, "second"}}) {
      const auto entries =
          testing::readArchive(options_.outputDir + "/" + name);
      const auto* note = findEntry(entries, "bundle/note.txt");
      ASSERT_NE(note, nullptr) << name;
      EXPECT_EQ(note->content, text) << name;
    }
    return;
  }
  FAIL() << "every pair of runs straddled a second boundary";
}

TEST_F(CollectRunner, SignalDuringACollectorInterruptsTheRun) {
  bool nextRan = false;
  const std::vector<Collector> plan{
      runs("before", [](CollectContext&) { return Error(); }),
      runs("interrupted",
           [](CollectContext& cc) {
             // The runner's handler turns this signal into cancelling the run's context instead of
             // ending the process, so waitFor returns early and the collector reports the
             // context's error.
             std::raise(SIGINT);
             cc.ctx.waitFor(30s);
             return cc.ctx.err();
           }),
      runs("after",
           [&](CollectContext&) {
             nextRan = true;
             return Error();
           }),
  };
  const Error err = run(plan);
  EXPECT_EQ(err.message(), "bundle collection interrupted: context canceled");
  // The cause chain keeps the cancellation error under the outer message.
  EXPECT_TRUE(isError(err, errContextCanceled()));
  // A cancelled run starts no further collectors, logs no warning for the interrupted one and
  // leaves no archive or staging directory.
  EXPECT_FALSE(nextRan);
  EXPECT_THAT(log_->messages("warning"), IsEmpty());
  EXPECT_THAT(log_->messages("info"),
              ElementsAre("Collecting troubleshooting bundle",
                          "Collecting before", "Collecting interrupted"));
  EXPECT_THAT(entriesOf(options_.outputDir), IsEmpty());
}

// The children of this process, by /proc/<pid>/stat.
std::vector<pid_t> childrenOfThisProcess() {
  // Non-numeric entries in /proc give 0 from atoi and are skipped.
  std::vector<pid_t> children;
  for (const std::string& name : entriesOf("/proc")) {
    const pid_t pid = static_cast<pid_t>(std::atoi(name.c_str()));
    if (pid <= 0) continue;
    std::ifstream file("/proc/" + name + "/stat");
    std::string text;
    if (!std::getline(file, text)) continue;
    // The command name in parentheses may itself contain spaces or ')', so the state and parent
    // pid are read after the last ')'.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 1));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    // Zombies are left out, so a child that has ended and not yet been reaped does not count.
    if (ppid == ::getpid() && state != 'Z') children.push_back(pid);
  }
  return children;
}

TEST_F(CollectRunner, CtrlCKillsTheRunningCommandAndLeavesNothing) {
  // With no children before the run, the first child the operator thread sees is the command the
  // collector starts.
  ASSERT_TRUE(testing::hasNoChildren());
  CommandExecutor executor;
  std::atomic<pid_t> sleeper{0};
  std::atomic<bool> stop{false};
  // Plays the operator: presses Ctrl-C once the command is running.
  std::thread operatorThread([&] {
    // Polls every 10 ms; `stop` ends the loop if the run returns before any child appears.
    while (!stop.load()) {
      const std::vector<pid_t> children = childrenOfThisProcess();
      if (!children.empty()) {
        sleeper = children.front();
        ::kill(::getpid(), SIGINT);
        return;
      }
      std::this_thread::sleep_for(10ms);
    }
  });
  const std::vector<Collector> plan{
      runs("sleeper",
           [&](CollectContext& cc) {
             // The command runs under the collector's context, so cancelling the run ends the
             // 30-second sleep long before its 60-second timeout.
             return executor.runCommandContext(cc.ctx, 60s, "sleep", {"30"})
                 .error;
           }),
      mustNotRun("after"),
  };
  const Error err = run(plan);
  // Set only after the run returns, so the thread never polls past the run's end.
  stop = true;
  operatorThread.join();

  EXPECT_EQ(err.message(), "bundle collection interrupted: context canceled");
  EXPECT_NE(sleeper.load(), 0);
  // No children are left, and no live process remains in the group named by the sleeper's pid.
  EXPECT_TRUE(testing::hasNoChildren());
  EXPECT_THAT(testing::liveProcessesInGroup(sleeper.load()), IsEmpty());
  EXPECT_THAT(log_->messages("warning"), IsEmpty());
  EXPECT_THAT(entriesOf(options_.outputDir), IsEmpty());
}

// A small file system mounted for one test; skips the test where mounting
// is not allowed.
class ScratchMount {
 public:
  ScratchMount(const std::string& dir, const std::string& options,
               unsigned long flags = 0)
      : dir_(dir) {
    // Fails where mounting is not permitted; mounted_ then stays false and the destructor leaves
    // the directory alone.
    mounted_ =
        ::mount("tmpfs", dir.c_str(), "tmpfs", flags, options.c_str()) == 0;
  }
  ~ScratchMount() {
    // A detached unmount lets the mount go even if something still holds a file in it.
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  std::string dir_;
  bool mounted_ = false;
};

std::string incompressibleBytes(std::size_t size) {
  // A fixed seed gives the same bytes every run; random bytes do not compress, so the gzip archive
  // is about as large as the input.
  std::mt19937 numbers(42);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(numbers());
  return bytes;
}

TEST_F(CollectRunner, FullDiskLeavesNoArchive) {
  ASSERT_EQ(::mkdir(options_.outputDir.c_str(), 0755), 0);
  // 200 KiB of room: the 120 KiB file fits, leaving about 80 KiB, less than packing it again into
  // an archive in the same file system needs.
  ScratchMount disk(options_.outputDir, "size=200k,mode=0755");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  // Fits on the disk once, so packing it needs more room than is left.
  const std::string big = incompressibleBytes(120 * 1024);
  const std::vector<Collector> plan{runs("big", [&](CollectContext& cc) {
    std::ofstream out(cc.bundlePath("big.bin"), std::ios::binary);
    out.write(big.data(), static_cast<std::streamsize>(big.size()));
    out.close();
    EXPECT_TRUE(out.good()) << "the test's own file must fit";
    return Error();
  })};
  const Error err = run(plan);
  // The error names the archive path the run meant to use and carries the ENOSPC text, and the
  // output directory is empty afterwards.
  EXPECT_THAT(err.message(),
              FullyMatches("failed to create bundle archive " +
                           RE2::QuoteMeta(options_.outputDir) +
                           R"(/support_bundle_\d{8}_\d{6}\.tar\.gz: .*)"));
  EXPECT_THAT(err.message(), HasSubstr("no space left on device"));
  EXPECT_THAT(entriesOf(options_.outputDir), IsEmpty());
}

TEST_F(CollectRunner, ReadOnlyOutputDirectoryHasNoRoomForStaging) {
  ASSERT_EQ(::mkdir(options_.outputDir.c_str(), 0755), 0);
  // Mounted read-only, so making the staging directory is the first step to fail.
  ScratchMount disk(options_.outputDir, "size=64k", MS_RDONLY);
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  // The error names the output directory and the korvalen_collect_<digits> path whose mkdir
  // failed, and no collector runs.
  EXPECT_THAT(run({mustNotRun("metrics")}).message(),
              FullyMatches("failed to create staging directory in " +
                           RE2::QuoteMeta(options_.outputDir) + ": mkdir " +
                           RE2::QuoteMeta(options_.outputDir) +
                           R"(/korvalen_collect_\d+: read-only file system)"));
}

}  // namespace collect_runner_test
}  // namespace korvalen
