// The copy of a Python program into a deployment's containers: it runs
// under the run's context and leaves nothing behind in any replica.
#include "collect/embedded_script_dump.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "env/korvalen_ops.h"
#include "support/scripted_ops.h"
#include "support/scripted_runner.h"
#include "support/test_collect_run.h"

namespace korvalen {
namespace embedded_script_dump_test {

using namespace std::chrono_literals;
using testing::Call;
using ::testing::ElementsAre;
using testing::exitsWith;
using testing::Reply;

constexpr const char* kContainerPath = "/tmp/korvalenops_collect_x.py";

class EmbeddedScriptDumpTest : public ::testing::Test {
 protected:
  EmbeddedScriptDumpTest()
      : scripted_(testing::makeScriptedOps()),
        runner_(*scripted_.runner),
        run_(dockerProject(scripted_)) {
    runner_.on({"docker", "compose", "-p", "kv", "ps", "--format", "json", "-a",
                "task-worker"},
               Reply{R"({"Name":"kv-task-worker-2","Service":"task-worker"}
{"Name":"kv-task-worker-1","Service":"task-worker"})"});
    runner_.onPrefix({"docker", "compose", "-p", "kv", "cp"}, Reply{""});
    runner_.onPrefix({"docker", "compose", "-p", "kv", "exec"},
                     Reply{R"({"total": 0})"});
    runner_.onPrefix({"docker", "exec"}, Reply{""});
    runner_.clearCalls();
  }

  EmbeddedScriptRun runScript() {
    return runEmbeddedScriptDump(run_.cc(), "task-worker",
                                 "collect_prefect_events.py", kContainerPath);
  }

  std::vector<Call> callsStartingWith(const std::vector<std::string>& prefix) {
    std::vector<Call> found;
    for (const Call& call : runner_.calls()) {
      if (call.argv.size() >= prefix.size() &&
          std::equal(prefix.begin(), prefix.end(), call.argv.begin())) {
        found.push_back(call);
      }
    }
    return found;
  }

  std::vector<std::string> removals() {
    std::vector<std::string> texts;
    for (const Call& call : callsStartingWith({"docker", "exec"})) {
      texts.push_back(call.text());
    }
    return texts;
  }

  // Every command of the script's run went out under the run's context.
  void expectAllUnderTheRunsContext() {
    run_.interrupt();
    for (const Call& call : runner_.calls()) {
      ASSERT_TRUE(call.context.has_value()) << call.text();
      EXPECT_TRUE(call.context->done()) << call.text();
    }
  }

  // The backend the facade selects for one scripted Docker Compose project.
  static EnvironmentBackend& dockerProject(testing::ScriptedOps& scripted) {
    testing::scriptDockerProject(*scripted.runner, "kv");
    Expected<EnvironmentBackend*> backend = scripted.ops->ensureBackend();
    if (!backend) throw std::runtime_error(backend.error().message());
    return **backend;
  }

  testing::ScriptedOps scripted_;
  testing::ScriptedRunner& runner_;
  testing::TestCollectRun run_;
};

// docker compose cp puts the script into every container of the service,
// while the script runs in one of them.
TEST_F(EmbeddedScriptDumpTest, TheScriptIsRemovedFromEveryReplica) {
  EmbeddedScriptRun run = runScript();
  ASSERT_FALSE(run.error) << run.error.message();
  EXPECT_EQ(run.stdoutText, R"({"total": 0})");
  EXPECT_THAT(
      removals(),
      ElementsAre(
          std::string("docker exec kv-task-worker-1 rm -f ") + kContainerPath,
          std::string("docker exec kv-task-worker-2 rm -f ") + kContainerPath));
  for (const Call& call : callsStartingWith({"docker", "exec"})) {
    EXPECT_EQ(call.limit, Duration(60s));
  }
  std::vector<Call> copies =
      callsStartingWith({"docker", "compose", "-p", "kv", "cp"});
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].method, "runCommandContext");
  EXPECT_EQ(copies[0].limit, Duration(300s));
  expectAllUnderTheRunsContext();
}

// A failed copy says why in docker's own words, and whatever reached a
// container is removed all the same.
TEST_F(EmbeddedScriptDumpTest, AFailedCopyReportsDockersMessageAndCleansUp) {
  runner_.onPrefix({"docker", "compose", "-p", "kv", "cp"},
                   exitsWith(1,
                             "Error response from daemon: container "
                             "kv-task-worker-2 is not running\n"));
  EmbeddedScriptRun run = runScript();
  EXPECT_EQ(run.error.message(),
            "failed to copy collect_prefect_events.py to task-worker: exit "
            "status 1: Error response from daemon: container kv-task-worker-2 "
            "is not running");
  EXPECT_EQ(run.command, (Command{"python", "-u", kContainerPath}));
  EXPECT_TRUE(
      callsStartingWith({"docker", "compose", "-p", "kv", "exec"}).empty())
      << "no script is run";
  EXPECT_EQ(removals().size(), 2u);
  expectAllUnderTheRunsContext();
}

TEST_F(EmbeddedScriptDumpTest, FailedRemovalsAreOnlyWarnings) {
  runner_.on({"docker", "exec", "kv-task-worker-2", "rm", "-f", kContainerPath},
             exitsWith(1,
                       "Error response from daemon: container is not "
                       "running"));
  EmbeddedScriptRun run = runScript();
  EXPECT_FALSE(run.error) << run.error.message();
  EXPECT_EQ(removals().size(), 2u);
}

}  // namespace embedded_script_dump_test
}  // namespace korvalen
