// The version the executable reports and how the build records it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "config/build_info.h"
#include "support/re2_matchers.h"
#include "support/run_korvalen.h"
#include "support/run_process.h"
#include "support/test_files.h"

namespace korvalen {
namespace version_test {

using testing::FullyMatches;
using ::testing::HasSubstr;
using testing::ProcessResult;
using testing::runProcess;
using testing::TempDir;

// The expected text is the stamped version when the build has one; otherwise it is the revision
// derived from the recorded VCS info. The version is logged on standard error, and standard output
// stays empty.
TEST(VersionCommandTest, ReportsTheStampedVersionElseTheRecordedRevision) {
  const std::string stamped = KORVALEN_STAMPED_VERSION;
  const std::string expected =
      stamped.empty() ? buildRevisionFrom("", recordedVcsInfo()) : stamped;
  ProcessResult result = testing::runKorvalen({"version"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_THAT(result.err,
              HasSubstr(" level=info msg=\"Version: " + expected + "\"\n"));
}

// Runs cmake/write_vcs_info.cmake for dir and returns the "revision",
// "modified" pair it recorded.
std::string recordedFor(const std::string& dir) {
  // The generated file goes one level above dir, so it never becomes an untracked file inside the
  // tree it describes, which would mark that tree modified.
  const std::string output = dir + "/../vcs_info.cc";
  ProcessResult result = runProcess(
      {"cmake",
       {"-DSOURCE_DIR=" + dir, "-DOUTPUT=" + output, "-P",
        std::string(KORVALEN_SOURCE_DIR) + "/cmake/write_vcs_info.cmake"},
       {},
       ""});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  std::ifstream file(output);
  std::stringstream text;
  text << file.rdbuf();
  const std::string content = text.str();
  // This takes the text between "info{" and the next "}", where 5 is the length of "info{"; for
  // example, info{"", "false"} yields "", "false".
  const std::size_t start = content.find("info{");
  return content.substr(start + 5, content.find('}', start) - start - 5);
}

void git(const std::string& dir, std::vector<std::string> args) {
  // The -c options set a commit identity, so the commit succeeds without any user configuration.
  args.insert(args.begin(), {"-C", dir, "-c", "user.name=t", "-c",
                             "user.email=t@example.com"});
  ProcessResult result = runProcess({"git", args, {}, ""});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
}

TEST(VcsInfoTest, RecordsRevisionAndLocalChanges) {
  TempDir root;
  const std::string tree = root.path() + "/tree";
  std::filesystem::create_directory(tree);
  std::ofstream(tree + "/a.cc") << "one\n";
  // A plain directory records an empty revision and no local changes.
  EXPECT_EQ(recordedFor(tree), R"("", "false")") << "outside a checkout";

  git(tree, {"init", "-q"});
  git(tree, {"add", "a.cc"});
  git(tree, {"commit", "-q", "-m", "first"});
  EXPECT_THAT(recordedFor(tree), FullyMatches(R"("[0-9a-f]{40}", "false")"));

  // Editing a tracked file after the commit marks the tree as modified.
  std::ofstream(tree + "/a.cc") << "two\n";
  EXPECT_THAT(recordedFor(tree), FullyMatches(R"("[0-9a-f]{40}", "true")"));

  // Restoring a.cc leaves the new untracked b.cc as the only change.
  git(tree, {"checkout", "-q", "a.cc"});
  std::ofstream(tree + "/b.cc") << "new\n";
  EXPECT_THAT(recordedFor(tree), FullyMatches(R"("[0-9a-f]{40}", "true")"))
      << "an untracked source changes what is built";
}

}  // namespace version_test
}  // namespace korvalen
