// The update command of the built executable, which is a development
// build: it checks and refuses without asking any server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/release_server.h"
#include "support/run_korvalen.h"

namespace korvalen {
namespace update_command_exe_test {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The release server stands in for the update API, and every run below points at it, so a request
// from any of the three commands would show up in requests().
TEST(UpdateExecutableTest, ADevelopmentBuildChecksWithoutAnyRequest) {
  // A stamped version beginning with "v" means a released build, whose update command would
  // compare versions, so the expectations below only hold for unstamped builds.
  if (std::string(KORVALEN_STAMPED_VERSION).starts_with("v")) {
    GTEST_SKIP() << "a stamped build is not a development build";
  }
  testing::ReleaseServer server;
  const std::map<std::string, std::string> env = {
      {"KORVALEN_UPDATE_API_URL", server.base()}};

  testing::ProcessResult check =
      testing::runKorvalen({"update", "--check"}, env);
  // --check alone succeeds and only logs that a development build cannot be compared.
  EXPECT_EQ(check.exitStatus, 0) << check.err;
  EXPECT_THAT(check.err,
              HasSubstr("msg=\"update check: development build: version "
                        "cannot be compared against releases\""));

  // Passing --check and -y together is refused with status 1, and the error comes without the
  // usage text.
  testing::ProcessResult both =
      testing::runKorvalen({"update", "--check", "-y"}, env);
  EXPECT_EQ(both.exitStatus, 1);
  EXPECT_THAT(both.err,
              HasSubstr("Error: --check and --yes cannot be used together\n"));
  EXPECT_THAT(both.err, ::testing::Not(HasSubstr("Usage")));

  testing::ProcessResult install =
      testing::runKorvalen({"update", "--yes"}, env);
  EXPECT_EQ(install.exitStatus, 1);
  EXPECT_THAT(install.err,
              HasSubstr("Error: self-update is only available for released "
                        "builds (this is a development build)\n"));
  // None of the three runs reached the server.
  EXPECT_THAT(server.requests(), IsEmpty());
}

}  // namespace update_command_exe_test
}  // namespace korvalen
