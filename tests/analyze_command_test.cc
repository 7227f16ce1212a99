// `korvalen-collect analyze` on archives a test makes: damaged or hostile
// ones end with a clear error and status 2, a huge line with a finding.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "support/run_korvalen.h"
#include "support/test_archive.h"
#include "support/test_files.h"

namespace korvalen {
namespace analyze_command_test {

using testing::ArchivedEntry;
using ::testing::HasSubstr;

// Directories get mode 0755 and every other type 0644, so callers name the type only for a
// directory.
ArchivedEntry entry(std::string name, std::string content = "",
                    unsigned type = AE_IFREG) {
  ArchivedEntry e;
  e.name = std::move(name);
  e.type = type;
  e.perm = type == AE_IFDIR ? 0755 : 0644;
  e.content = std::move(content);
  return e;
}

void writeBundle(const std::string& path, std::vector<ArchivedEntry> entries) {
  // The no-op callback writes every entry as given.
  testing::writeArchive(path, std::move(entries), [](ArchivedEntry&) {});
}

// One damaged bundle: the entries to archive, how much of the written file to keep, and the text
// its error must contain.
struct BadCase {
  std::string what;
  std::vector<ArchivedEntry> entries;
  std::size_t cutTo = 0;  // keep this many bytes of the archive; 0: all
  std::string message;
};

// Every case must end with status 2 and an error naming the bundle's path. A path that does not
// exist is checked afterwards, by status alone.
TEST(AnalyzeCommandTest, UnreadableBundlesEndWithStatusTwo) {
  const std::string longLog(300000, 'x');
  const BadCase cases[] = {
      {"entry outside the bundle",
       {entry("bundle", "", AE_IFDIR), entry("../x", "evil\n")},
       0,
       "holds an entry outside bundle/: ../x"},
      {"truncated gzip",
       {entry("bundle", "", AE_IFDIR),
        entry("bundle/logs/cache/c.log", longLog)},
       200,
       "failed to read archive"},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case writes into a fresh directory, so no case reads another's archive.
    testing::TempDir dir;
    const std::string path = dir.join("support_bundle_x.tar.gz");
    writeBundle(path, c.entries);
    // With cutTo 0 the archive stays whole. Otherwise it is rewritten with only its first cutTo
    // bytes, for example 200 for the truncated gzip case.
    if (c.cutTo != 0) {
      testing::writeTestFile(path,
                             testing::readTestFile(path).substr(0, c.cutTo));
    }
    testing::ProcessResult run = testing::runKorvalen({"analyze", path});
    EXPECT_EQ(run.exitStatus, 2) << run.err;
    EXPECT_THAT(run.err, HasSubstr("Error: cannot analyze bundle " + path));
    EXPECT_THAT(run.err, HasSubstr(c.message));
  }
  testing::ProcessResult missing =
      testing::runKorvalen({"analyze", "/nonexistent/b.tar.gz"});
  EXPECT_EQ(missing.exitStatus, 2);
}

// A line of 64 MiB without a line feed: the finding is made, its evidence
// bounded, and the line never held whole.
TEST(AnalyzeCommandTest, HugeLineGivesABoundedFinding) {
  testing::TempDir dir;
  const std::string path = dir.join("support_bundle_x.tar.gz");
  // 64 << 20 is 67,108,864 bytes of 'y', appended after the FATAL text with no line feed.
  writeBundle(path, {entry("bundle", "", AE_IFDIR),
                     entry("bundle/logs/task-manager-db/db-0.log",
                           "2026 UTC [1] FATAL:  out of shared memory " +
                               std::string(64 << 20, 'y')),
                     entry("bundle/logs/cache/c.log", "fine\n")});
  testing::ProcessResult run =
      testing::runKorvalen({"analyze", "--log-format", "json", path});
  // Status 1 means the bundle was read and findings reported, as opposed to status 2 for a bundle
  // that cannot be read.
  EXPECT_EQ(run.exitStatus, 1) << run.err;
  // Only the first output line is parsed as JSON, so this finding must come first.
  const nlohmann::json finding =
      nlohmann::json::parse(run.out.substr(0, run.out.find('\n')));
  EXPECT_EQ(finding.at("rule"), "postgres-fatal");
  EXPECT_EQ(finding.at("evidence_path"), "logs/task-manager-db/db-0.log");
  EXPECT_EQ(finding.at("evidence_line"), 1);
  // The evidence must stay under 1000 bytes even though the line exceeds 64 MiB.
  EXPECT_LT(finding.at("evidence_text").get<std::string>().size(), 1000u);
}

TEST(AnalyzeCommandTest, TextOutputGroupsBySeverityWithEvidence) {
  testing::TempDir dir;
  const std::string path = dir.join("support_bundle_x.tar.gz");
  writeBundle(path, {entry("bundle", "", AE_IFDIR),
                     entry("bundle/cache/info.txt", "evicted_keys:4\n"),
                     entry("bundle/logs/task-manager-db/db-0.log",
                           "ok\nFATAL:  role \"\x1b[2Jx\" does not exist\n")});
  testing::ProcessResult run = testing::runKorvalen({"analyze", path});
  EXPECT_EQ(run.exitStatus, 1) << run.err;
  EXPECT_EQ(run.out,
            "Errors (1):\n"
            "  [postgres-fatal] task-manager-db: PostgreSQL FATAL errors\n"
            "      logs/task-manager-db/db-0.log:2: FATAL:  role "
            "\"\\u001b[2Jx\" does not exist\n"
            "\n"
            "Warnings (1):\n"
            "  [redis-evicted-keys] cache: Redis evicted keys to stay within "
            "maxmemory\n"
            "      cache/info.txt:1: evicted_keys:4\n");
  // A bundle that reads fine leaves standard error empty.
  EXPECT_EQ(run.err, "");
}

}  // namespace analyze_command_test
}  // namespace korvalen
