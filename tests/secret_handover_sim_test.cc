// Secret variables reach commands in containers without ever appearing in
// an argument vector, checked against a simulated deployment with a real
// PostgreSQL server.
#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/read_to_end.h"
#include "env/korvalen_ops.h"
#include "support/log_capture.h"
#include "support/sim_deployment.h"
#include "support/test_ops.h"

namespace korvalen {
namespace secret_handover_sim_test {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Every process's argument vector, NULs turned into spaces.
std::vector<std::string> allCommandLines() {
  std::vector<std::string> lines;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return lines;
  while (dirent* entry = ::readdir(proc)) {
    if (std::atoi(entry->d_name) <= 0) continue;
    std::ifstream file(std::string("/proc/") + entry->d_name + "/cmdline");
    std::stringstream text;
    text << file.rdbuf();
    std::string line = text.str();
    std::replace(line.begin(), line.end(), '\0', ' ');
    if (!line.empty()) lines.push_back(std::move(line));
  }
  ::closedir(proc);
  return lines;
}

class SecretHandoverSim : public testing::SimDeploymentTest {
 protected:
  static void SetUpTestSuite() {
    bringUp("envsecrets", {"--profile", "minimal"});
  }

  void SetUp() override {
    SimDeploymentTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ops_ = testing::makeTestOps();
    password_ = sim().secrets().at("postgres-password");
  }

  ExecOptions withPassword(const std::string& password) const {
    return ExecOptions{
        "", {{"PGHOST", "127.0.0.1"}}, {{"PGPASSWORD", password}}};
  }

  std::unique_ptr<KorvalenOps> ops_;
  std::string password_;
};

const Command kPsql{"psql",    "-U",   "prefect", "-d",
                    "prefect", "-tAc", "select 1"};

TEST_F(SecretHandoverSim, PasswordReachesPostgresOnlyThroughStandardInput) {
  testing::LogCapture log;
  sim().clearInvocations();
  CommandOutput query = ops_->exec(Context::background(), "task-manager-db",
                                   kPsql, withPassword(password_));
  ASSERT_TRUE(query.error.ok()) << query.error.message() << query.output;
  EXPECT_EQ(query.output, "1");

  CommandOutput refused =
      ops_->exec(Context::background(), "task-manager-db", kPsql,
                 ExecOptions{"", {{"PGHOST", "127.0.0.1"}}, {}});
  EXPECT_FALSE(refused.error.ok()) << "the password is what let psql in";

  CommandPipe dump = ops_->execStreamPipe(
      Context::background(), "task-manager-db",
      {"pg_dump", "-U", "prefect", "--schema-only", "prefect"},
      withPassword(password_));
  ASSERT_TRUE(dump.error.ok()) << dump.error.message();
  Expected<std::string> dumped = readToEnd(*dump.reader);
  EXPECT_TRUE(dump.wait().ok());
  ASSERT_TRUE(dumped.ok());
  EXPECT_THAT(*dumped, HasSubstr("PostgreSQL database dump"));

  const std::string invocations = sim().invocationLog();
  EXPECT_THAT(invocations, HasSubstr("PGPASSWORD")) << "the name is visible";
  EXPECT_THAT(invocations, HasSubstr("\"stdin\": \"pipe\""));
  EXPECT_THAT(invocations, Not(HasSubstr(password_)));
  for (const auto& line : log.lines()) {
    EXPECT_THAT(line.dump(), Not(HasSubstr(password_)));
  }
}

TEST_F(SecretHandoverSim, NoArgumentVectorHoldsTheSecretWhileTheCommandRuns) {
  const std::string secret = password_ + "-probe";
  std::atomic<bool> done{false};
  CommandOutput run;
  std::thread command([&] {
    run = ops_->exec(Context::background(), "cache",
                     {"sh", "-c", "sleep 2; printenv SECRET_PROBE"},
                     ExecOptions{"", {}, {{"SECRET_PROBE", secret}}});
    done = true;
  });
  bool sawCommand = false;
  std::vector<std::string> leaks;
  while (!done) {
    for (const std::string& line : allCommandLines()) {
      if (line.find("read -r SECRET_PROBE") != std::string::npos) {
        sawCommand = true;
      }
      if (line.find(secret) != std::string::npos) leaks.push_back(line);
    }
  }
  command.join();
  ASSERT_TRUE(run.error.ok()) << run.error.message();
  EXPECT_EQ(run.output, secret) << "the command saw the value";
  EXPECT_TRUE(sawCommand) << "the scan watched the running command";
  EXPECT_THAT(leaks, IsEmpty());
}

TEST_F(SecretHandoverSim, AValueThatCannotTravelRunsNothing) {
  sim().clearInvocations();
  CommandOutput run = ops_->exec(Context::background(), "cache", {"true"},
                                 ExecOptions{"", {}, {{"X", "two\nhunter3"}}});
  EXPECT_THAT(run.error.message(), HasSubstr("X"));
  EXPECT_THAT(run.error.message(), Not(HasSubstr("hunter3")));
  // Selection ran docker; the exec never did.
  EXPECT_THAT(sim().invocationLog(), Not(HasSubstr("\"exec\"")));
}

}  // namespace secret_handover_sim_test
}  // namespace korvalen
