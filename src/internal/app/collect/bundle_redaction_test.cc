#include "collect/bundle_redaction.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>

#include "core/context.h"
#include "support/test_files.h"

namespace korvalen {
namespace bundle_redaction_test {

using ::testing::ElementsAre;
using testing::readTestFile;
using testing::writeTestFile;

struct stat statOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info;
}

class BundleRedaction : public ::testing::Test {
 protected:
  std::string path(const std::string& relative) const {
    return bundle_.join(relative);
  }
  nlohmann::json report() const {
    return nlohmann::json::parse(readTestFile(path("redaction_report.json")));
  }

  testing::TempDir bundle_;
  testing::TempDir outside_;
};

// One pass over a tree as collectors leave it: logs with secrets are
// rewritten and keep their mode and time, dumps masked before stay
// untouched, binary files are left alone, links and FIFOs are neither
// followed nor opened, and the report counts without naming any value.
TEST_F(BundleRedaction, RedactsTextFilesAndReportsCountsOnly) {
  const std::string log =
      "INFO start\n"
      "DEBUG Authorization: Bearer tok-3f9a2c1d\n"
      "INFO db postgresql://prefect:pg-9a8b7c6d@task-manager-db/prefect\n"
      "WARN retry password=pw-5e4d3c2b&user=x\n";
  writeTestFile(path("logs/korvalen-server/a.log"), log);
  ASSERT_EQ(::chmod(path("logs/korvalen-server/a.log").c_str(), 0640), 0);
  const struct timespec old[2] = {{1000, 0}, {1000, 0}};
  ASSERT_EQ(
      ::utimensat(AT_FDCWD, path("logs/korvalen-server/a.log").c_str(), old, 0),
      0);
  const std::string masked = "DB_PASSWORD=********\nPATH=/usr/bin\n";
  writeTestFile(path("server/environment.txt"), masked);
  const std::string binary("\x01\x02\0password=pw-bin\n", 19);
  writeTestFile(path("database/store.bin"), binary);
  writeTestFile(path("database/old.log.gz"), "\x1f\x8bpassword=pw-gz\n");
  writeTestFile(outside_.join("secret.txt"), "password=pw-outside\n");
  ASSERT_EQ(::symlink(outside_.join("secret.txt").c_str(),
                      path("database/neo4j.log").c_str()),
            0);
  ASSERT_EQ(::mkfifo(path("database/pipe").c_str(), 0644), 0);
  const struct stat maskedBefore = statOf(path("server/environment.txt"));

  ASSERT_TRUE(redactBundleTree(Context::background(), bundle_.path()).ok());

  EXPECT_EQ(readTestFile(path("logs/korvalen-server/a.log")),
            "INFO start\n"
            "DEBUG Authorization: Bearer ********\n"
            "INFO db postgresql://prefect:********@task-manager-db/prefect\n"
            "WARN retry password=********&user=x\n");
  const struct stat redacted = statOf(path("logs/korvalen-server/a.log"));
  EXPECT_EQ(redacted.st_mode & 07777, 0640u);
  EXPECT_EQ(redacted.st_mtim.tv_sec, 1000);
  const struct stat maskedAfter = statOf(path("server/environment.txt"));
  EXPECT_EQ(maskedAfter.st_ino, maskedBefore.st_ino) << "not rewritten";
  EXPECT_EQ(readTestFile(path("server/environment.txt")), masked);
  EXPECT_EQ(readTestFile(path("database/store.bin")), binary);
  EXPECT_EQ(readTestFile(outside_.join("secret.txt")), "password=pw-outside\n");
  EXPECT_TRUE(S_ISLNK(statOf(path("database/neo4j.log")).st_mode));
  EXPECT_THAT(testing::filesIn(path("logs/korvalen-server")),
              ElementsAre("a.log"))
      << "no copy left behind";

  const nlohmann::json expected = nlohmann::json::parse(R"({
    "files_scanned": 4,
    "values_masked": {"connection_string": 1, "authorization": 1,
                      "secret_parameter": 1},
    "files": {"logs/korvalen-server/a.log": {
        "connection_string": 1, "authorization": 1, "secret_parameter": 1}},
    "binary_files": ["database/old.log.gz", "database/store.bin"],
    "removed_files": []
  })");
  EXPECT_EQ(report(), expected);
  EXPECT_EQ(readTestFile(path("redaction_report.json")).find("pw-"),
            std::string::npos);
}

// Redacting a tree twice changes nothing the second time: masks do not
// mask their own marks.
TEST_F(BundleRedaction, ASecondPassFindsNothing) {
  writeTestFile(path("logs/cache/c.log"),
                "AUTH redis://:pw-0a1b2c3d@cache:6379 token=t-1\n");
  ASSERT_TRUE(redactBundleTree(Context::background(), bundle_.path()).ok());
  const std::string once = readTestFile(path("logs/cache/c.log"));
  ASSERT_EQ(::unlink(path("redaction_report.json").c_str()), 0);
  ASSERT_TRUE(redactBundleTree(Context::background(), bundle_.path()).ok());
  EXPECT_EQ(readTestFile(path("logs/cache/c.log")), once);
  EXPECT_TRUE(report()["files"].empty());
  EXPECT_EQ(report()["files_scanned"], 1);
}

TEST_F(BundleRedaction, AStoppedRunStopsAndWritesNoReport) {
  writeTestFile(path("logs/cache/c.log"), "token=t-1\n");
  ContextAndCancel scope = withCancel(Context::background());
  scope.cancel();
  const Error err = redactBundleTree(scope.context, bundle_.path());
  EXPECT_EQ(err.message(), "context canceled");
  EXPECT_FALSE(testing::pathExists(path("redaction_report.json")));
  EXPECT_EQ(readTestFile(path("logs/cache/c.log")), "token=t-1\n");
}

}  // namespace bundle_redaction_test
}  // namespace korvalen
