#include "cli/create_command.h"
#include "support/test_ops.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace korvalen::cli {
namespace create_command_test {

using Variables = std::map<std::string, std::string>;

CollectOptions resolve(const std::vector<std::string>& args,
                       const Variables& env) {
  CLI::App create;
  CreateFlags flags;
  addCreateFlags(create, flags);
  TextFlag outputDir("output-dir", "./korvalen_bundles");
  outputDir.addTo(create, "Directory for bundle files");
  std::vector<const char*> argv = {"create"};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  create.parse(static_cast<int>(argv.size()), argv.data());
  return resolveCollectOptions(flags, outputDir, testing::environmentOf(env));
}

TEST(ResolveCollectOptionsTest, Defaults) {
  CollectOptions options = resolve({}, {});
  EXPECT_EQ(options.outputDir, "./korvalen_bundles");
  EXPECT_EQ(options.logLines, 100000);
  EXPECT_FALSE(options.includeBackup);
  EXPECT_FALSE(options.includeQueries);
  EXPECT_FALSE(options.benchmark);
  EXPECT_EQ(options.telemetryDays, 30);
  EXPECT_EQ(options.parallel, 1);
}

TEST(ResolveCollectOptionsTest, FlagThenVariableThenDefault) {
  const struct {
    std::vector<std::string> args;
    Variables env;
    std::int64_t logLines;
    bool includeBackup;
    std::int64_t telemetryDays;
    std::string outputDir;
  } rows[] = {
      {{}, {{"KORVALEN_LOG_LINES", "abc"}}, 0, false, 30, "./korvalen_bundles"},
      {{"--log-lines", "7"},
       {{"KORVALEN_LOG_LINES", "9"}},
       7,
       false,
       30,
       "./korvalen_bundles"},
      {{},
       {{"KORVALEN_INCLUDE_BACKUP", "True"}},
       100000,
       true,
       30,
       "./korvalen_bundles"},
      {{},
       {{"KORVALEN_INCLUDE_BACKUP", "yes"}},
       100000,
       false,
       30,
       "./korvalen_bundles"},
      {{"--include-backup=false"},
       {{"KORVALEN_INCLUDE_BACKUP", "1"}},
       100000,
       false,
       30,
       "./korvalen_bundles"},
      {{"--include-backup"}, {}, 100000, true, 30, "./korvalen_bundles"},
      {{},
       {{"KORVALEN_TELEMETRY_DAYS", "7"}, {"KORVALEN_OUTPUT_DIR", "/o"}},
       100000,
       false,
       7,
       "/o"},
      {{"--output-dir", "/p"},
       {{"KORVALEN_OUTPUT_DIR", "/o"}},
       100000,
       false,
       30,
       "/p"},
  };
  for (const auto& row : rows) {
    CollectOptions options = resolve(row.args, row.env);
    EXPECT_EQ(options.logLines, row.logLines);
    EXPECT_EQ(options.includeBackup, row.includeBackup);
    EXPECT_EQ(options.telemetryDays, row.telemetryDays);
    EXPECT_EQ(options.outputDir, row.outputDir);
  }
}

TEST(ResolveCollectOptionsTest, QueriesAndBenchmarkReadTheirOwnVariables) {
  CollectOptions options = resolve(
      {"--benchmark"},
      {{"KORVALEN_INCLUDE_QUERIES", "t"}, {"KORVALEN_BENCHMARK", "false"}});
  EXPECT_TRUE(options.includeQueries);
  EXPECT_TRUE(options.benchmark);
}

TEST(ResolveCollectOptionsTest, ParallelFromFlagThenVariable) {
  EXPECT_EQ(resolve({"--parallel", "4"}, {{"KORVALEN_PARALLEL", "2"}}).parallel,
            4);
  EXPECT_EQ(resolve({}, {{"KORVALEN_PARALLEL", "3"}}).parallel, 3);
  EXPECT_EQ(checkParallel(0).message(),
            "--parallel must be a positive integer, got 0");
  EXPECT_EQ(checkParallel(-2).message(),
            "--parallel must be a positive integer, got -2");
  EXPECT_TRUE(checkParallel(1).ok());
}

TEST(CheckLogLinesTest, OnlyPositiveCountsPass) {
  EXPECT_TRUE(checkLogLines(1).ok());
  EXPECT_EQ(checkLogLines(0).message(),
            "--log-lines must be a positive integer, got 0");
  EXPECT_EQ(checkLogLines(-4).message(),
            "--log-lines must be a positive integer, got -4");
}

}  // namespace create_command_test
}  // namespace korvalen::cli
