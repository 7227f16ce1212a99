#include "collect/bundle_manifest.h"
#include "core/time_text.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "config/build_info.h"
#include "support/test_files.h"

namespace korvalen {
namespace bundle_manifest_test {

using std::chrono::system_clock;
using testing::readTestFile;
using testing::TempDir;

system_clock::time_point utc(int year, unsigned month, unsigned day, int hour,
                             int minute, int second, int millisecond = 0) {
  using namespace std::chrono;
  return sys_days(std::chrono::year(year) / std::chrono::month(month) /
                  std::chrono::day(day)) +
         hours(hour) + minutes(minute) + seconds(second) +
         milliseconds(millisecond);
}

struct TimeCase {
  system_clock::time_point time;
  std::string collectID;
  std::string rfc3339;
};

TEST(BundleManifestTest, CollectIDAndCreationTimeAreUtcWholeSeconds) {
  const TimeCase cases[] = {
      {utc(2025, 3, 14, 9, 30, 5), "20250314_093005", "2025-03-14T09:30:05Z"},
      {utc(2025, 3, 14, 9, 30, 5, 999), "20250314_093005",
       "2025-03-14T09:30:05Z"},
      {utc(1999, 12, 31, 23, 59, 59), "19991231_235959",
       "1999-12-31T23:59:59Z"},
      {utc(2026, 1, 2, 0, 0, 0), "20260102_000000", "2026-01-02T00:00:00Z"},
  };
  for (const TimeCase& c : cases) {
    EXPECT_EQ(collectIDAt(c.time), c.collectID);
    EXPECT_EQ(rfc3339UtcSeconds(c.time), c.rfc3339);
  }
}

TEST(BundleManifestTest, GeneratedCollectIDHasItsShape) {
  const std::string id = generateCollectID();
  ASSERT_EQ(id.size(), 15u) << id;
  for (std::size_t i = 0; i < id.size(); ++i) {
    if (i == 8) {
      EXPECT_EQ(id[i], '_');
    } else {
      EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(id[i]))) << id;
    }
  }
}

TEST(BundleManifestTest, NewManifestStartsEmpty) {
  BundleManifest manifest =
      newBundleManifest("20250314_093005", "kubernetes", 1000);
  EXPECT_EQ(manifest.manifestVersion, 2026070200);
  EXPECT_EQ(manifest.collectID, "20250314_093005");
  EXPECT_EQ(manifest.environment, "kubernetes");
  EXPECT_EQ(manifest.logLines, 1000);
  EXPECT_EQ(manifest.toolVersion, buildRevision());
  EXPECT_EQ(manifest.korvalenVersion, "");
  EXPECT_EQ(manifest.edition, "");
  EXPECT_FALSE(manifest.helm.has_value());
  EXPECT_TRUE(manifest.collectors.empty());
  ASSERT_EQ(manifest.createdAt.size(), 20u) << manifest.createdAt;
  EXPECT_EQ(manifest.createdAt[10], 'T');
  EXPECT_EQ(manifest.createdAt.back(), 'Z');
}

TEST(BundleManifestTest, RecordsAppendInOrder) {
  BundleManifest manifest = newBundleManifest("id", "docker", 10);
  manifest.recordSuccess("logs/cache");
  manifest.recordSuccessArtifact("backup", "/b/korvalen_backup_1.tar.gz");
  manifest.recordSkipped("benchmark", "not requested");
  manifest.recordFailed("metrics", "boom");
  ASSERT_EQ(manifest.collectors.size(), 4u);
  const CollectorResult& success = manifest.collectors[0];
  EXPECT_EQ(success.name, "logs/cache");
  EXPECT_EQ(success.status, CollectorStatus::Success);
  EXPECT_EQ(success.reason, "");
  EXPECT_EQ(success.artifact, "");
  EXPECT_EQ(manifest.collectors[1].status, CollectorStatus::Success);
  EXPECT_EQ(manifest.collectors[1].artifact, "/b/korvalen_backup_1.tar.gz");
  EXPECT_EQ(manifest.collectors[2].status, CollectorStatus::Skipped);
  EXPECT_EQ(manifest.collectors[2].reason, "not requested");
  EXPECT_EQ(manifest.collectors[3].status, CollectorStatus::Failed);
  EXPECT_EQ(manifest.collectors[3].reason, "boom");
}

BundleManifest fixedManifest() {
  BundleManifest manifest;
  manifest.collectID = "20250314_093005";
  manifest.createdAt = "2025-03-14T09:30:06Z";
  manifest.toolVersion = "v2.3.0";
  manifest.environment = "docker";
  manifest.logLines = 500;
  return manifest;
}

TEST(BundleManifestTest, FullManifestText) {
  BundleManifest manifest = fixedManifest();
  manifest.korvalenVersion = "4.1.0";
  manifest.edition = "enterprise";
  manifest.helm = HelmRelease{"korvalen", "korvalen-platform", "1.2.3"};
  manifest.recordSuccess("logs/korvalen-server");
  manifest.recordSkipped("logs/task-manager-db", "service not deployed");
  manifest.recordFailed("metrics", "failed: <nil> & more");
  manifest.recordSuccessArtifact("backup", "/backups/korvalen_backup_1.tar.gz");
  manifest.collectors[0].durationMs = 1250;
  manifest.collectors[0].bytes = 4096;
  manifest.collectors[3].durationMs = 61000;
  manifest.collectors[3].bytes = 0;
  manifest.findings.push_back({"postgres-fatal", FindingSeverity::Error,
                               "task-manager-db", "PostgreSQL <FATAL>",
                               "logs/task-manager-db.log", 12,
                               "FATAL: password=********"});
  EXPECT_EQ(manifest.toJson().value(),
            R"({
    "manifest_version": 2026070200,
    "collect_id": "20250314_093005",
    "created_at": "2025-03-14T09:30:06Z",
    "tool_version": "v2.3.0",
    "korvalen_version": "4.1.0",
    "environment": "docker",
    "edition": "enterprise",
    "helm": {
        "release_name": "korvalen",
        "chart": "korvalen-platform",
        "chart_version": "1.2.3"
    },
    "log_lines": 500,
    "collectors": [
        {
            "name": "logs/korvalen-server",
            "status": "success",
            "duration_ms": 1250,
            "bytes": 4096
        },
        {
            "name": "logs/task-manager-db",
            "status": "skipped",
            "reason": "service not deployed",
            "duration_ms": 0,
            "bytes": 0
        },
        {
            "name": "metrics",
            "status": "failed",
            "reason": "failed: \u003cnil\u003e \u0026 more",
            "duration_ms": 0,
            "bytes": 0
        },
        {
            "name": "backup",
            "status": "success",
            "artifact": "/backups/korvalen_backup_1.tar.gz",
            "duration_ms": 61000,
            "bytes": 0
        }
    ],
    "findings": [
        {
            "rule": "postgres-fatal",
            "severity": "error",
            "service": "task-manager-db",
            "summary": "PostgreSQL \u003cFATAL\u003e",
            "evidence_path": "logs/task-manager-db.log",
            "evidence_line": 12
        }
    ]
})");
}

// Readers of earlier bundles look keys up by name and some by position:
// what was there keeps its name, order and value, and the new keys only
// follow.
TEST(BundleManifestTest, NewKeysOnlyFollowTheExistingOnes) {
  BundleManifest manifest = fixedManifest();
  manifest.edition = "community";
  manifest.helm = HelmRelease{"korvalen", "chart", "1.0"};
  manifest.recordSuccessArtifact("backup", "/b/k.tar.gz");
  manifest.recordFailed("metrics", "boom");
  manifest.collectors[0].durationMs = 7;
  manifest.collectors[0].bytes = 9;
  manifest.findings.push_back(
      {"r", FindingSeverity::Warning, "s", "t", "p", 1, "not in the manifest"});
  const auto parsed = nlohmann::ordered_json::parse(manifest.toJson().value());
  std::vector<std::string> keys;
  for (const auto& item : parsed.items()) keys.push_back(item.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{
                "manifest_version", "collect_id", "created_at", "tool_version",
                "korvalen_version", "environment", "edition", "helm",
                "log_lines", "collectors", "findings"}));
  EXPECT_EQ(parsed["collectors"][0].dump(),
            R"({"name":"backup","status":"success","artifact":"/b/k.tar.gz",)"
            R"("duration_ms":7,"bytes":9})");
  EXPECT_EQ(parsed["collectors"][1].dump(),
            R"({"name":"metrics","status":"failed","reason":"boom",)"
            R"("duration_ms":0,"bytes":0})");
  EXPECT_EQ(parsed["findings"][0].dump(),
            R"({"rule":"r","severity":"warning","service":"s","summary":"t",)"
            R"("evidence_path":"p","evidence_line":1})");
}

TEST(BundleManifestTest, MinimalManifestOmitsEmptyOptionalKeys) {
  EXPECT_EQ(fixedManifest().toJson().value(),
            R"({
    "manifest_version": 2026070200,
    "collect_id": "20250314_093005",
    "created_at": "2025-03-14T09:30:06Z",
    "tool_version": "v2.3.0",
    "korvalen_version": "",
    "environment": "docker",
    "log_lines": 500,
    "collectors": [],
    "findings": []
})");
}

struct HelmCase {
  HelmRelease helm;
  std::string json;
};

TEST(BundleManifestTest, HelmMembersAreLeftOutWhenEmpty) {
  const HelmCase cases[] = {
      {{"rel", "", ""}, R"({"release_name":"rel"})"},
      {{"", "chart", ""}, R"({"chart":"chart"})"},
      {{"", "", "0.1"}, R"({"chart_version":"0.1"})"},
      {{"", "", ""}, R"({})"},
  };
  for (const HelmCase& c : cases) {
    BundleManifest manifest = fixedManifest();
    manifest.helm = c.helm;
    auto parsed = nlohmann::ordered_json::parse(manifest.toJson().value());
    EXPECT_EQ(parsed.at("helm").dump(), c.json);
  }
}

class ManifestWriteTest : public ::testing::Test {
 protected:
  void SetUp() override { previousUmask_ = ::umask(022); }
  void TearDown() override { ::umask(previousUmask_); }

  TempDir dir_;
  mode_t previousUmask_ = 0;
};

TEST_F(ManifestWriteTest, WritesTheTextWith0644) {
  BundleManifest manifest = fixedManifest();
  manifest.recordFailed("x", "<nil>");
  ASSERT_FALSE(manifest.write(dir_.path()));
  const std::string path = dir_.join("bundle_information.json");
  EXPECT_EQ(readTestFile(path), manifest.toJson().value());
  EXPECT_NE(readTestFile(path).back(), '\n');
  EXPECT_NE(readTestFile(path).find(R"("reason": "\u003cnil\u003e")"),
            std::string::npos);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST_F(ManifestWriteTest, ReplacesAnExistingManifest) {
  testing::writeTestFile(dir_.join("bundle_information.json"),
                         std::string(10000, 'x'));
  BundleManifest manifest = fixedManifest();
  ASSERT_FALSE(manifest.write(dir_.path()));
  EXPECT_EQ(readTestFile(dir_.join("bundle_information.json")),
            manifest.toJson().value());
}

TEST_F(ManifestWriteTest, MissingDirectoryFailsWithThePath) {
  const std::string missing = dir_.join("missing");
  Error err = fixedManifest().write(missing);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "failed to write bundle manifest " + missing +
                               "/bundle_information.json: open " + missing +
                               "/bundle_information.json: no such file or "
                               "directory");
}

}  // namespace bundle_manifest_test
}  // namespace korvalen
