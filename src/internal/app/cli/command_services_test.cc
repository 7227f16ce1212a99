/*
 * Tests CommandServices: that the facade's configuration comes from the environment, that the
 * backends come in their standard order, that a command runs over the runner it is handed, that
 * the released services ignore backup timing variables, and how the output limit is read.
 */
#include "cli/command_services.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "cli/run_command_line.h"
#include "support/scripted_runner.h"
#include "support/test_ops.h"

namespace korvalen::cli {
namespace command_services_test {

using ::testing::ElementsAre;

// Turns the facade's backend order into names for ElementsAre.
std::vector<std::string> names(const std::vector<EnvironmentBackend*>& order) {
  std::vector<std::string> result;
  for (EnvironmentBackend* backend : order) result.push_back(backend->name());
  return result;
}

TEST(CommandServicesTest,
     TheFacadeOwnsTheConfigurationBuiltFromTheEnvironment) {
  CommandServices services = processServices(
      testing::environmentOf({{"KORVALEN_K8S_NAMESPACE", "ns"}}));
  auto ops = services.newKorvalenOps();
  EXPECT_EQ(ops->config().k8sNamespace, "ns");
  // config() gives access to one shared record, so a write is seen by the next read.
  ops->config().dockerComposeProject = "p";
  EXPECT_EQ(ops->config().dockerComposeProject, "p") << "one shared record";
}

TEST(CommandServicesTest, DockerAndKubernetesAreTheStandardBackends) {
  auto runner = std::make_shared<testing::ScriptedRunner>();
  CommandServices services{testing::environmentOf(), runner,
                           standardBackends()};
  EXPECT_THAT(names(services.newKorvalenOps()->backendOrder()),
              ElementsAre("docker", "kubernetes"));
  // Building the facade and asking for its order must not probe any deployment.
  EXPECT_TRUE(runner->calls().empty()) << "ordering probes nothing";
}

TEST(CommandServicesTest, CommandsRunOverTheRunnerTheyAreGiven) {
  auto runner = std::make_shared<testing::ScriptedRunner>();
  // The scripted replies show one compose project, kv, with a server container, and report kubectl
  // as not installed. That leaves kv as the only deployment listed.
  runner->on({"docker", "compose", "ls"},
             testing::Reply{"NAME   STATUS   CONFIG FILES\n"
                            "kv   running(8)   /srv/compose.yaml\n"});
  runner->on({"docker", "compose", "-p", "kv", "ps", "-a"},
             testing::Reply{"kv-korvalen-server-1  korvalen/korvalen:2.3.0"});
  runner->on({"kubectl", "version", "--client"},
             testing::notInstalled("kubectl"));
  CommandServices services{testing::environmentOf(), runner,
                           standardBackends()};
  std::ostringstream out, err;
  const char* argv[] = {"korvalen-collect", "environment", "list"};

  // Exit status 0 and exactly the one indented name show the command used the scripted runner.
  EXPECT_EQ(runCommandLine(3, argv, services, {out, err}), 0) << err.str();
  EXPECT_EQ(out.str(), "  kv\n");
  EXPECT_THAT(runner->callTexts(), ::testing::Contains("docker compose ls"));
}

// The pause before a Community backup is the operator's chance to abort:
// nothing in the environment of the released tool shortens it or the other
// waits of a backup, whatever a variable says.
TEST(CommandServicesTest, TheProcessServicesKeepTheBackupsOwnWaits) {
  // Both the plain and the TEST_-prefixed spellings are set, and processServices must honor
  // neither.
  CommandServices services = processServices(testing::environmentOf({
      {"KORVALEN_BACKUP_COMMUNITY_PAUSE", "0s"},
      {"KORVALEN_BACKUP_TASK_POLL", "1ms"},
      {"KORVALEN_BACKUP_NEO4J_STOP_LIMIT", "1ms"},
      {"KORVALEN_TEST_BACKUP_COMMUNITY_PAUSE", "0s"},
      {"KORVALEN_TEST_BACKUP_TASK_POLL", "1ms"},
      {"KORVALEN_TEST_BACKUP_NEO4J_STOP_LIMIT", "1ms"},
  }));
  const BackupTimings defaults;
  // Pinned to the literal 10 seconds rather than the default member, so a change to the default's
  // value fails here.
  EXPECT_EQ(services.backupTimings.communityPause, std::chrono::seconds(10));
  EXPECT_EQ(services.backupTimings.runningTasksPoll, defaults.runningTasksPoll);
  EXPECT_EQ(services.backupTimings.neo4jStopLimit, defaults.neo4jStopLimit);
}

// How much of one command's output is held in memory: a container can
// print gigabytes within a dump's time limit.
TEST(CommandServicesTest, TheOutputLimitIsAPositiveByteCountOrTheDefault) {
  // A null value means the variable is not set at all, while "" means set but empty; both fall
  // back to the default.
  const struct {
    const char* value;  // nullptr: unset
    std::size_t limit;
  } cases[] = {
      {nullptr, kDefaultOutputLimit},
      {"1048576", 1048576},
      {"1", 1},
      {"0", kDefaultOutputLimit},
      {"-5", kDefaultOutputLimit},
      {"64MiB", kDefaultOutputLimit},
      {"", kDefaultOutputLimit},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "unset");
    EnvironmentLookup environment =
        c.value
            ? testing::environmentOf({{"KORVALEN_MAX_COMMAND_OUTPUT", c.value}})
            : testing::environmentOf();
    EXPECT_EQ(commandOutputLimit(environment), c.limit);
    // Checks that processServices passes the same limit into the executor it creates.
    EXPECT_EQ(processServices(environment).runner->outputLimit(), c.limit);
  }
}

}  // namespace command_services_test
}  // namespace korvalen::cli
