// The korvalen-collect executable seen from outside: exit status, what goes
// to standard output and standard error, and the failure path.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "support/run_korvalen.h"
#include "support/test_files.h"

namespace korvalen {
namespace command_line_test {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::runKorvalen;

struct Case {
  std::string name;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  int exitStatus;
  std::string stdoutHas;  // empty: stdout must be empty
  std::string stderrHas;  // empty: stderr must be empty
  bool usageOnStderr = false;
  // Runs with a PATH that holds neither docker nor kubectl, so that the
  // outcome does not depend on the tools of the machine running the test.
  bool withoutTools = false;
};

// While alive, PATH names only an empty directory.
class PathWithoutTools {
 public:
  PathWithoutTools() {
    if (const char* path = std::getenv("PATH")) saved_ = path;
    ::setenv("PATH", empty_.path().c_str(), 1);
  }
  ~PathWithoutTools() { ::setenv("PATH", saved_.c_str(), 1); }

 private:
  testing::TempDir empty_;
  std::string saved_;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class ExitAndStreamsTest : public ::testing::TestWithParam<Case> {};

TEST_P(ExitAndStreamsTest, ExitStatusAndStreamsAreSeparated) {
  const Case& c = GetParam();
  std::optional<PathWithoutTools> noTools;
  if (c.withoutTools) noTools.emplace();
  testing::ProcessResult result = runKorvalen(c.args, c.env);
  noTools.reset();
  EXPECT_EQ(result.exitStatus, c.exitStatus) << result.err;
  if (c.stdoutHas.empty()) {
    EXPECT_EQ(result.out, "");
  } else {
    EXPECT_THAT(result.out, HasSubstr(c.stdoutHas));
  }
  if (c.stderrHas.empty()) {
    EXPECT_EQ(result.err, "");
  } else {
    EXPECT_THAT(result.err, HasSubstr(c.stderrHas));
  }
  if (c.exitStatus != 0) {
    EXPECT_THAT(result.err, HasSubstr("level=error msg=\"Command failed: "));
    EXPECT_EQ(result.err.find("Usage:") != std::string::npos, c.usageOnStderr)
        << result.err;
  }
}

const Case kCases[] = {
    {"RootAlonePrintsHelp", {}, {}, 0, "Usage: korvalen-collect [OPTIONS]", ""},
    {"HelpFlag", {"--help"}, {}, 0, "Collect troubleshooting bundles", ""},
    {"EnvironmentAlonePrintsHelp",
     {"environment"},
     {},
     0,
     "Usage: korvalen-collect environment",
     ""},
    {"HelpCommand",
     {"help", "environment", "detect"},
     {},
     0,
     "Usage: korvalen-collect environment detect",
     ""},
    {"HelpForUnknownCommand",
     {"help", "nope"},
     {},
     1,
     "",
     "Error: unknown help topic \"nope\"",
     true},
    {"VersionLogsOnStderrOnly", {"version"}, {}, 0, "", "msg=\"Version: "},
    {"CreateRejectsZeroLogLines",
     {"create", "--log-lines", "0"},
     {},
     1,
     "",
     "Error: --log-lines must be a positive integer, got 0\n"},
    {"UnparsableLogLinesVariableCountsAsZero",
     {"create"},
     {{"KORVALEN_LOG_LINES", "abc"}},
     1,
     "",
     "Error: --log-lines must be a positive integer, got 0\n"},
    {"NegativeLogLinesVariable",
     {"create"},
     {{"KORVALEN_LOG_LINES", "-3"}},
     1,
     "",
     "got -3"},
    {"CreateRejectsZeroParallel",
     {"create", "--parallel", "0"},
     {},
     1,
     "",
     "Error: --parallel must be a positive integer, got 0\n"},
    {"UnparsableParallelVariableCountsAsZero",
     {"create"},
     {{"KORVALEN_PARALLEL", "four"}},
     1,
     "",
     "Error: --parallel must be a positive integer, got 0\n"},
    {"LogLinesFlagBeatsVariable",
     {"create", "--log-lines", "5"},
     {{"KORVALEN_LOG_LINES", "0"}},
     1,
     "",
     "Error: bundle collection requires a usable Korvalen environment: "},
    {"EmptyLogLinesVariableIsUnset",
     {"create"},
     {{"KORVALEN_LOG_LINES", ""}},
     1,
     "",
     "Error: bundle collection requires a usable Korvalen environment: "},
    {"DetectWithoutToolsFailsWithUsage",
     {"environment", "detect"},
     {},
     1,
     "",
     "Error: no Korvalen environment detected (not found on PATH: docker, "
     "kubectl)\n",
     true,
     true},
    {"ListWithoutToolsFindsNothing",
     {"environment", "list"},
     {},
     0,
     "",
     "msg=\"No Korvalen deployments detected\"",
     false,
     true},
    {"UpdateRefusesCheckWithYes",
     {"update", "--check", "--yes"},
     {},
     1,
     "",
     "Error: --check and --yes cannot be used together\n"},
    {"VerifyOfAMissingArchiveFails",
     {"backup", "verify", "/nonexistent/korvalen_backup_x.tar.gz"},
     {},
     1,
     "",
     "Error: "},
    {"UnknownFlag", {"--bogus"}, {}, 1, "", "Error: ", true},
    {"UnknownCommand", {"bogus"}, {}, 1, "", "Error: ", true},
    {"CreateRefusesABadSinceWithTheAcceptedForms",
     {"create", "--since", "2d"},
     {},
     1,
     "",
     "Error: invalid --since value \"2d\": unknown unit \"d\" in "
     "duration \"2d\"; use a duration such as 90s, 15m, 1h30m or 2h; an RFC "
     "3339 time such as 2026-03-14T09:30:00Z or 2026-03-14T11:30:00+02:00; or "
     "a date such as 2026-03-14 (midnight UTC)\n"},
    {"CreateRefusesASinceVariableInTheFuture",
     {"create"},
     {{"KORVALEN_SINCE", "9999-01-01"}},
     1,
     "",
     "Error: invalid --since value \"9999-01-01\": the time is in the future"},
    {"SinceFlagBeatsVariable",
     {"create", "--since", "15m"},
     {{"KORVALEN_SINCE", "garbage"}},
     1,
     "",
     "Error: bundle collection requires a usable Korvalen environment: "},
    {"BadIntegerFlagOfCreateHidesUsage",
     {"create", "--log-lines", "abc"},
     {},
     1,
     "",
     "Error: --log-lines: invalid integer \"abc\""},
    {"PersistentFlagAfterSubcommand",
     {"environment", "detect", "--project", "a"},
     {},
     1,
     "",
     "docker: docker CLI not available (required for --project)",
     true,
     true},
};

INSTANTIATE_TEST_SUITE_P(Cases, ExitAndStreamsTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

// The tool runs as root in whatever directory the operator stands in: a
// `docker` planted there must never run, whatever PATH says about ".".
TEST(ProgramLookupTest, ADockerInTheWorkingDirectoryNeverRuns) {
  testing::TempDir cwd;
  const std::string marker = cwd.join("planted-docker-ran");
  for (const char* program : {"docker", "bin/docker", "kubectl"}) {
    // Only shell built-ins: the PATHs below find no other program.
    testing::writeTestFile(cwd.join(program),
                           "#!/bin/sh\necho ran >" + marker + "\nexit 0\n");
    std::filesystem::permissions(cwd.join(program),
                                 std::filesystem::perms::owner_all);
  }
  testing::TempDir empty;
  for (const std::string& path :
       {":" + empty.path(), empty.path() + "::", std::string("."),
        std::string("bin:") + empty.path()}) {
    SCOPED_TRACE(path);
    std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", path.c_str(), 1);
    testing::ProcessResult result =
        runKorvalen({"environment", "list"}, {}, cwd.path());
    ::setenv("PATH", saved.c_str(), 1);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_FALSE(std::filesystem::exists(marker)) << "the planted docker ran";
    std::filesystem::remove(marker);
  }
}

TEST(CreateTest, InvalidValuesCreateNoOutputDirectoryAndRunNothing) {
  const std::vector<std::string> invalid[] = {
      {"create", "--log-lines", "0"},
      {"create", "--since", "-1h"},
      {"create", "--since", "2026-02-30"},
  };
  for (const std::vector<std::string>& args : invalid) {
    SCOPED_TRACE(args.back());
    testing::TempDir cwd;
    testing::TempDir tools;
    // A docker that would leave a mark if anything ran it.
    testing::writeTestFile(tools.join("docker"),
                           "#!/bin/sh\necho ran >" + cwd.join("ran") + "\n");
    std::filesystem::permissions(tools.join("docker"),
                                 std::filesystem::perms::owner_all);
    std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", tools.path().c_str(), 1);
    testing::ProcessResult result = runKorvalen(args, {}, cwd.path());
    ::setenv("PATH", saved.c_str(), 1);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_TRUE(std::filesystem::is_empty(cwd.path()))
        << "an output directory was made, or docker ran";
  }
}

TEST(HelpTest, ShowsComputedDefaultsFromTheEnvironment) {
  testing::TempDir cwd;
  const std::string workDir = std::filesystem::canonical(cwd.path()).string();
  struct Row {
    std::map<std::string, std::string> env;
    std::string expected;
  };
  const Row rows[] = {
      {{}, "--backup-dir TEXT=" + workDir + "/korvalen_backups"},
      {{{"BACKUP_DIR", "/x"}}, "--backup-dir TEXT=/x"},
      {{{"KORVALEN_K8S_NAMESPACE", "ns1"}}, "--k8s-namespace TEXT=ns1"},
  };
  for (const Row& row : rows) {
    testing::ProcessResult result = runKorvalen({"--help"}, row.env, workDir);
    EXPECT_THAT(result.out, AllOf(HasSubstr(row.expected),
                                  HasSubstr("--s3-region TEXT=us-east-1"),
                                  HasSubstr("--log-format TEXT=text")));
  }
}

TEST(HelpTest, SubcommandHelpHasLongDescriptionAndGlobalOptions) {
  testing::ProcessResult result = runKorvalen({"create", "--help"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_THAT(
      result.out,
      AllOf(HasSubstr("Collection is read-only: no container or pod "
                      "is stopped, restarted, or scaled."),
            HasSubstr("--log-lines INT=100000"),
            HasSubstr("--telemetry-days INT=30"), HasSubstr("--parallel INT=1"),
            HasSubstr("Global Options:"), HasSubstr("--output-dir")));
  testing::ProcessResult root = runKorvalen({"--help"});
  EXPECT_THAT(root.out,
              AllOf(HasSubstr("Collect a troubleshooting bundle from the "
                              "Korvalen instance\n"),
                    Not(HasSubstr("Collection is read-only"))))
      << "the parent lists the short help only";
}

TEST(HelpTest, HelpFlagDoesNotRunTheCommandOrTheOverlay) {
  testing::ProcessResult result =
      runKorvalen({"create", "--log-lines", "0", "--help"},
                  {{"KORVALEN_LOG_FORMAT", "json"}});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.err, "");
}

}  // namespace command_line_test
}  // namespace korvalen
