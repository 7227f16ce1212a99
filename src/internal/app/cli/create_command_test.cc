/*
 * Tests the `create` flags by parsing argument lists against a bare CLI11 app, then resolving them
 * with a fake environment built from a map. The tables check the precedence of flag, then
 * non-empty variable, then default, and how truth and integer variables are read. They also check
 * the inverted redaction switch, the --since window against a fixed clock, and the
 * positive-integer checks with their exact messages.
 */
#include "cli/create_command.h"
#include "support/test_ops.h"

#include <fmt/chrono.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace korvalen::cli {
namespace create_command_test {

using Variables = std::map<std::string, std::string>;

CollectOptions resolve(const std::vector<std::string>& args,
                       const Variables& env) {
  // A bare App carrying only the create flags and output-dir; no tree, root flags or pre-run hooks
  // are involved.
  CLI::App create;
  CreateFlags flags;
  addCreateFlags(create, flags);
  // attachCreateCommand gets output-dir from its caller; here it is bound on the same app, so its
  // flag and variable can be tested with the rest.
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
  // An unparsable KORVALEN_LOG_LINES of abc resolves to 0, which checkLogLines would then refuse.
  // True counts as true but yes as false, and --include-backup=false beats a variable of 1.
  // KORVALEN_OUTPUT_DIR applies unless --output-dir is given.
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
  // t turns queries on; the --benchmark flag wins over a variable of false.
  CollectOptions options = resolve(
      {"--benchmark"},
      {{"KORVALEN_INCLUDE_QUERIES", "t"}, {"KORVALEN_BENCHMARK", "false"}});
  EXPECT_TRUE(options.includeQueries);
  EXPECT_TRUE(options.benchmark);
}

TEST(ResolveCollectOptionsTest, RedactionIsOnUnlessTurnedOff) {
  // yes is not a truth word, so redaction stays on; --no-redact-logs=false beats a variable of 1.
  const struct {
    std::vector<std::string> args;
    Variables env;
    bool redactLogs;
  } rows[] = {
      {{}, {}, true},
      {{"--no-redact-logs"}, {}, false},
      {{}, {{"KORVALEN_NO_REDACT_LOGS", "true"}}, false},
      {{}, {{"KORVALEN_NO_REDACT_LOGS", "yes"}}, true},
      {{"--no-redact-logs=false"}, {{"KORVALEN_NO_REDACT_LOGS", "1"}}, true},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(resolve(row.args, row.env).redactLogs, row.redactLogs)
        << ::testing::PrintToString(row.args);
  }
}

// --since through the same binding as the other flags: the flag, else a
// non-empty KORVALEN_SINCE, else no window; a bad value of either fails.
TEST(ResolveLogsSinceTest, FlagThenVariableThenNoWindow) {
  using namespace std::chrono;
  // A fixed clock at noon, printed as UTC: 2h gives 10:00:00, 90s gives 11:58:30, and 11:00 at
  // +01:00 is 10:00 UTC.
  const system_clock::time_point now = sys_days(year(2026) / 3 / 14) + 12h;
  // An empty variable means no window, but an empty --since flag counts as set and is refused.
  const struct {
    std::vector<std::string> args;
    Variables env;
    std::string start;  // empty: no window; "!" and text: refused with it
  } rows[] = {
      {{}, {}, ""},
      {{}, {{"KORVALEN_SINCE", ""}}, ""},
      {{}, {{"KORVALEN_SINCE", "2h"}}, "2026-03-14 10:00:00"},
      {{"--since", "90s"}, {{"KORVALEN_SINCE", "2h"}}, "2026-03-14 11:58:30"},
      {{"--since", "2026-03-14T11:00:00+01:00"}, {}, "2026-03-14 10:00:00"},
      {{}, {{"KORVALEN_SINCE", "soon"}}, "!invalid --since value \"soon\""},
      {{"--since", ""}, {}, "!invalid --since value \"\""},
  };
  for (const auto& row : rows) {
    CLI::App create;
    CreateFlags flags;
    addCreateFlags(create, flags);
    std::vector<const char*> argv = {"create"};
    for (const std::string& arg : row.args) argv.push_back(arg.c_str());
    create.parse(static_cast<int>(argv.size()), argv.data());
    auto since = resolveLogsSince(flags, testing::environmentOf(row.env), now);
    // Rows starting with ! expect failure, with the rest of the text inside the message.
    if (row.start.starts_with("!")) {
      ASSERT_FALSE(since);
      EXPECT_THAT(since.error().message(),
                  ::testing::HasSubstr(row.start.substr(1)));
      continue;
    }
    ASSERT_TRUE(since) << since.error().message();
    if (row.start.empty()) {
      EXPECT_FALSE(since->has_value());
    } else {
      ASSERT_TRUE(since->has_value());
      EXPECT_EQ(fmt::format("{:%Y-%m-%d %H:%M:%S}", **since), row.start);
    }
  }
}

TEST(ResolveCollectOptionsTest, ParallelFromFlagThenVariable) {
  // The flag's 4 beats the variable's 2; the variable alone gives 3.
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
  // 1 is the smallest count that passes; 0 and negatives give the message with the value.
  EXPECT_TRUE(checkLogLines(1).ok());
  EXPECT_EQ(checkLogLines(0).message(),
            "--log-lines must be a positive integer, got 0");
  EXPECT_EQ(checkLogLines(-4).message(),
            "--log-lines must be a positive integer, got -4");
}

}  // namespace create_command_test
}  // namespace korvalen::cli
