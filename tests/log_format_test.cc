// Which log form the executable writes: --log-format, then a non-empty
// KORVALEN_LOG_FORMAT, then text; command-line errors always in text.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/run_korvalen.h"

namespace korvalen {
namespace log_format_test {

using ::testing::HasSubstr;
using testing::runKorvalen;
using ::testing::StartsWith;

// One run of the executable and the log form expected on standard error. When json is true,
// standard error must parse as one JSON log line. When it is false, it must be a key=value text
// line.
struct Case {
  std::string name;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  bool json;
};

// Lets gtest name a failing case by its name field instead of dumping the struct's bytes.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class LogFormatTest : public ::testing::TestWithParam<Case> {};

TEST_P(LogFormatTest, ChoosesTheForm) {
  const Case& c = GetParam();
  testing::ProcessResult result = runKorvalen(c.args, c.env);
  // The stream message puts standard error in the failure report, so a failed run shows why before
  // the form checks run.
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.out, "");
  if (c.json) {
    // parse takes all of standard error, so the run must write exactly one JSON value; any extra
    // text line makes it throw.
    nlohmann::json line = nlohmann::json::parse(result.err);
    EXPECT_EQ(line["level"], "info");
    EXPECT_THAT(line["msg"].get<std::string>(), StartsWith("Version: "));
    EXPECT_TRUE(line.contains("time"));
  } else {
    // The text form begins with time, so level and msg are matched as a substring after it.
    EXPECT_THAT(result.err, StartsWith("time=\""));
    EXPECT_THAT(result.err, HasSubstr(" level=info msg=\"Version: "));
  }
}

// UpperCaseJsonIsText shows the flag value is case sensitive. EmptyVariableIsText shows an empty
// variable falls through to text.
const Case kCases[] = {
    {"DefaultIsText", {"version"}, {}, false},
    {"VariableJson", {"version"}, {{"KORVALEN_LOG_FORMAT", "json"}}, true},
    {"FlagJsonBeforeCommand", {"--log-format", "json", "version"}, {}, true},
    {"FlagJsonAfterCommand", {"version", "--log-format=json"}, {}, true},
    {"UpperCaseJsonIsText", {"--log-format", "JSON", "version"}, {}, false},
    {"EmptyVariableIsText", {"version"}, {{"KORVALEN_LOG_FORMAT", ""}}, false},
    {"FlagBeatsVariable",
     {"--log-format", "text", "version"},
     {{"KORVALEN_LOG_FORMAT", "json"}},
     false},
};

// The case name becomes the test name, so each name must be unique and a valid identifier.
INSTANTIATE_TEST_SUITE_P(Cases, LogFormatTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

TEST(LogFormatFailureTest, CommandLineErrorIsLoggedAsTextEvenWhenJsonIsAsked) {
  testing::ProcessResult result =
      runKorvalen({"--bogus"}, {{"KORVALEN_LOG_FORMAT", "json"}});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_THAT(result.err, StartsWith("Error: "));
  // The text log line comes after the Error line, hence the leading newline in the match.
  EXPECT_THAT(result.err, HasSubstr("\ntime=\""));
  EXPECT_THAT(result.err, HasSubstr(" level=error msg=\"Command failed: "));
}

TEST(LogFormatFailureTest, FailureOfACommandIsLoggedInTheChosenForm) {
  testing::ProcessResult result =
      runKorvalen({"create"}, {{"KORVALEN_LOG_FORMAT", "json"}});
  EXPECT_EQ(result.exitStatus, 1);
  const std::string prefix =
      "Error: bundle collection requires a usable Korvalen environment: ";
  ASSERT_THAT(result.err, StartsWith(prefix));
  // Drops the first line, the Error line, and parses the remainder as a single JSON record.
  nlohmann::json line =
      nlohmann::json::parse(result.err.substr(result.err.find('\n') + 1));
  EXPECT_EQ(line["level"], "error");
  EXPECT_THAT(line["msg"].get<std::string>(),
              StartsWith("Command failed: bundle collection requires a usable "
                         "Korvalen environment: "));
}

}  // namespace log_format_test
}  // namespace korvalen
