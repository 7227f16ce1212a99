// The overlay in process: parse a command line against the real root flags,
// run the pre-run hook, and read the facade's configuration.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <vector>

#include "cli/command_tree.h"
#include "cli/root_command.h"
#include "core/log.h"
#include "env/korvalen_ops.h"
#include "support/test_ops.h"

namespace korvalen::cli {
namespace configuration_overlay_test {

using Variables = std::map<std::string, std::string>;

// One table row: the command line, the variables the lookup sees, which field to read and the
// value it should hold.
struct Case {
  std::vector<std::string> args;  // after the program name
  Variables env;
  std::function<std::string(const Configuration&)> field;
  std::string expected;
};

// Returns the configuration's field after start-up, parsing and overlay.
std::string overlaidField(const Case& c) {
  EnvironmentLookup env = testing::environmentOf(c.env);
  // The configuration is built from the same variables with /work as base; the table's default
  // /work/korvalen_backups sits under it.
  auto ops = testing::makeTestOps(makeConfiguration(env, "/work"), env);
  CommandTree tree("korvalen-collect", "short", "long");
  configureRootCommand(tree, *ops, env);
  // A bare `version` command gives rows a sub-command name, so root flags can be tested before and
  // after it.
  tree.addCommand(tree.root(), "version", "v");
  std::vector<const char*> argv = {"korvalen-collect"};
  for (const std::string& arg : c.args) argv.push_back(arg.c_str());
  // Parsing only records values; no action runs here.
  tree.root().parse(static_cast<int>(argv.size()), argv.data());
  // Run by hand, since the overlay happens in a pre-run hook and no dispatcher is involved.
  tree.runPreRunHooks();
  // Resets log state the hook may have set, so each case starts afresh.
  log::resetForTesting();
  return c.field(ops->config());
}

// One accessor per field so a row can name the field it checks.
std::string project(const Configuration& c) {
  return c.dockerComposeProject;
}
std::string backupDir(const Configuration& c) {
  return c.backupDir;
}
std::string k8sNamespace(const Configuration& c) {
  return c.k8sNamespace;
}
std::string backend(const Configuration& c) {
  return c.backend.name;
}
std::string repo(const Configuration& c) {
  return c.plakar.repoPath;
}
std::string backupId(const Configuration& c) {
  return c.plakar.backupId;
}
std::string snapshot(const Configuration& c) {
  return c.plakar.snapshotId;
}
std::string s3Bucket(const Configuration& c) {
  return c.s3.bucket;
}
std::string s3Prefix(const Configuration& c) {
  return c.s3.prefix;
}
std::string s3Endpoint(const Configuration& c) {
  return c.s3.endpoint;
}
std::string s3Region(const Configuration& c) {
  return c.s3.region;
}

TEST(ConfigurationOverlayTest, FlagThenNonEmptyVariableThenDefault) {
  // A flag wins over a variable whether given before or after the sub-command; an empty
  // KORVALEN_PROJECT counts as unset; KORVALEN_BACKUP_DIR beats BACKUP_DIR, which alone still
  // applies; an empty KORVALEN_S3_REGION keeps the us-east-1 default; --backend takes any word,
  // and the --name=value form works too.
  const Case cases[] = {
      {{"--project", "a", "version"},
       {{"KORVALEN_PROJECT", "b"}},
       project,
       "a"},
      {{"version", "--project", "a"},
       {{"KORVALEN_PROJECT", "b"}},
       project,
       "a"},
      {{"version"}, {{"KORVALEN_PROJECT", "b"}}, project, "b"},
      {{"version"}, {{"KORVALEN_PROJECT", ""}}, project, ""},
      {{"version"},
       {{"BACKUP_DIR", "/x"}, {"KORVALEN_BACKUP_DIR", "/y"}},
       backupDir,
       "/y"},
      {{"version"}, {{"BACKUP_DIR", "/x"}}, backupDir, "/x"},
      {{"version"}, {}, backupDir, "/work/korvalen_backups"},
      {{"--backup-dir", "/z"},
       {{"BACKUP_DIR", "/x"}, {"KORVALEN_BACKUP_DIR", "/y"}},
       backupDir,
       "/z"},
      {{"version"}, {{"KORVALEN_K8S_NAMESPACE", "ns"}}, k8sNamespace, "ns"},
      {{"--k8s-namespace", "a"},
       {{"KORVALEN_K8S_NAMESPACE", "ns"}},
       k8sNamespace,
       "a"},
      {{"version"}, {}, backend, "tarball"},
      {{"version"}, {{"KORVALEN_BACKEND", "plakar"}}, backend, "plakar"},
      {{"--backend", "odd"}, {}, backend, "odd"},
      {{"version"}, {{"KORVALEN_REPO", "fs:///r"}}, repo, "fs:///r"},
      {{"--backup-id", "g1"}, {{"KORVALEN_BACKUP_ID", "g2"}}, backupId, "g1"},
      {{"version"}, {{"KORVALEN_SNAPSHOT", "s"}}, snapshot, "s"},
      {{"--s3-bucket", "b"}, {}, s3Bucket, "b"},
      {{"version"}, {{"KORVALEN_S3_PREFIX", "p/"}}, s3Prefix, "p/"},
      {{"version"},
       {{"KORVALEN_S3_ENDPOINT", "http://m"}},
       s3Endpoint,
       "http://m"},
      {{"version"}, {}, s3Region, "us-east-1"},
      {{"version"}, {{"KORVALEN_S3_REGION", ""}}, s3Region, "us-east-1"},
      {{"--s3-region=eu-west-1"},
       {{"KORVALEN_S3_REGION", "x"}},
       s3Region,
       "eu-west-1"},
  };
  for (const Case& c : cases) {
    std::string args;
    // The joined arguments name the failing row in the message.
    for (const std::string& arg : c.args) args += arg + " ";
    EXPECT_EQ(overlaidField(c), c.expected) << args;
  }
}

TEST(EnvironmentVariableForTest, PrefixUpperCaseUnderscores) {
  // Prefix KORVALEN_, upper case, dashes to underscores.
  EXPECT_EQ(environmentVariableFor("s3-endpoint"), "KORVALEN_S3_ENDPOINT");
  EXPECT_EQ(environmentVariableFor("log-lines"), "KORVALEN_LOG_LINES");
}

}  // namespace configuration_overlay_test
}  // namespace korvalen::cli
