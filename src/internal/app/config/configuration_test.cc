/*
 * Tests the start-up defaults, the fallback order for the backup directory and backend selection,
 * and pins at compile time that the configuration cannot be copied.
 */
#include "config/configuration.h"
#include "support/test_environment.h"

#include <gtest/gtest.h>

#include <map>
#include <type_traits>

namespace korvalen {
namespace configuration_test {

// Fails the build if Configuration ever becomes copy-constructible, since a copy would split the
// shared record.
static_assert(!std::is_copy_constructible_v<Configuration>,
              "the configuration is shared by reference, never copied");

// The variable wins even without a working directory; only with neither does the bare relative
// name come back.
TEST(DefaultBackupDirTest, VariableElseWorkingDirectoryElseRelativeName) {
  const struct {
    const char* variable;
    std::optional<std::string> workingDir;
    const char* expected;
  } rows[] = {
      {"/x", "/work", "/x"},
      {"", "/work", "/work/korvalen_backups"},
      {"", std::nullopt, "korvalen_backups"},
      {"/x", std::nullopt, "/x"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(defaultBackupDir(row.variable, row.workingDir), row.expected);
  }
}

// Besides the two variables read, every other checked field must stay at its declared default.
TEST(MakeConfigurationTest, StartUpDefaults) {
  Configuration config = makeConfiguration(
      testing::environmentOf(
          {{"BACKUP_DIR", "/b"}, {"KORVALEN_K8S_NAMESPACE", "ns"}}),
      "/work");
  EXPECT_EQ(config.backupDir, "/b");
  EXPECT_EQ(config.k8sNamespace, "ns");
  EXPECT_EQ(config.dockerComposeProject, "");
  EXPECT_EQ(config.s3.region, "us-east-1");
  EXPECT_EQ(config.s3.bucket, "");
  EXPECT_EQ(config.backend.name, "tarball");
  EXPECT_FALSE(config.backend.isPlakar());
  EXPECT_EQ(config.retention.days, 0);
  EXPECT_EQ(config.retention.count, 0);
  EXPECT_EQ(config.plakar.repoPath, "");
  EXPECT_EQ(config.neo4jPassword, "");
}

TEST(BackendTypeTest, OnlyPlakarSelectsPlakar) {
  // Matching is exact and case-sensitive, so "Plakar" and the empty name both mean tarball.
  for (const char* name : {"tarball", "Plakar", "", "s3"}) {
    EXPECT_FALSE(BackendType{name}.isPlakar()) << name;
  }
  EXPECT_TRUE(BackendType{"plakar"}.isPlakar());
}

}  // namespace configuration_test
}  // namespace korvalen
