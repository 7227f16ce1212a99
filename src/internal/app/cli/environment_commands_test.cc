#include "cli/environment_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "core/log.h"

namespace korvalen::cli {
namespace environment_commands_test {

using ::testing::HasSubstr;
using ::testing::Not;

// The log lines written while reporting, read back from a temporary file.
std::string loggedWhile(const DeploymentTargets& targets, std::ostream& out) {
  std::FILE* file = std::tmpfile();
  log::setOutputForTesting(::fileno(file), false);
  reportDeploymentTargets(targets, out);
  log::resetForTesting();
  std::rewind(file);
  std::string text;
  char buffer[1024];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, file)) {
    text.append(buffer, n);
  }
  std::fclose(file);
  return text;
}

TEST(ReportDeploymentTargetsTest, NamesOnStdoutHeadingsInTheLog) {
  std::ostringstream out;
  const std::string log = loggedWhile({{"alpha", "beta"}, {"korvalen"}}, out);
  EXPECT_EQ(out.str(), "  alpha\n  beta\n  korvalen\n");
  EXPECT_THAT(log, HasSubstr("msg=\"Docker Compose projects:\""));
  EXPECT_THAT(log, HasSubstr("msg=\"Kubernetes namespaces:\""));
}

TEST(ReportDeploymentTargetsTest, OnlyNonEmptyListsGetAHeading) {
  std::ostringstream out;
  const std::string log = loggedWhile({{}, {"ns"}}, out);
  EXPECT_EQ(out.str(), "  ns\n");
  EXPECT_THAT(log, Not(HasSubstr("Docker Compose projects:")));
}

TEST(ReportDeploymentTargetsTest, NothingFoundIsLoggedNotPrinted) {
  std::ostringstream out;
  const std::string log = loggedWhile({}, out);
  EXPECT_EQ(out.str(), "");
  EXPECT_THAT(log, HasSubstr("msg=\"No Korvalen deployments detected\""));
}

}  // namespace environment_commands_test
}  // namespace korvalen::cli
