/*
 * Checks the Prefect dump lists and the per-replica worker collection. The manager test rebuilds
 * each expected argv around the shell wrapper and probes the JSON mask. The worker test pins three
 * plain commands and the env mask. The state test runs collectTaskWorkerState against a fake
 * backend whose replicas include unsafe names.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "collect/task_manager_state.h"
#include "collect/task_worker_state.h"
#include "support/fake_collect_backend.h"
#include "support/log_capture.h"
#include "support/test_collect_run.h"
#include "support/test_files.h"

namespace korvalen {
namespace task_state_test {

// This is the wrapper as the shell sees it: fmt's doubled braces collapsed and the default API
// address filled in.
const std::string kWrapper =
    R"(export PREFECT_API_URL="${PREFECT_API_URL:-http://127.0.0.1:4200/api}"; exec "$@")";

TEST(TaskManagerDumps, WrapsEachPrefectListingForTheApiAddress) {
  struct Case {
    std::string filename;
    Command prefectWords;
    bool masked;  // the JSON listings carry flow-run parameters
  };
  // The cases are listed in the order taskManagerDumps returns them, because the loop compares by
  // index.
  const Case expected[] = {
      {"work-pools.txt", {"prefect", "work-pool", "ls"}, false},
      {"work-queues.txt", {"prefect", "work-queue", "ls"}, false},
      {"flow-runs.json",
       {"prefect", "flow-run", "ls", "--limit", "200", "--output", "json"},
       true},
      {"flow-runs-pending-running.json",
       {"prefect", "flow-run", "ls", "--state-type", "PENDING", "--state-type",
        "RUNNING", "--limit", "200", "--output", "json"},
       true},
      {"task-runs-pending-running.txt",
       {"prefect", "task-run", "ls", "--state-type", "PENDING", "--state-type",
        "RUNNING", "--limit", "200"},
       false},
      {"automations.txt", {"prefect", "automation", "ls"}, false},
  };
  std::vector<ExecDumpSpec> dumps = taskManagerDumps();
  // ASSERT stops the test before the loop can index past either array.
  ASSERT_EQ(dumps.size(), std::size(expected));
  for (std::size_t i = 0; i < dumps.size(); ++i) {
    SCOPED_TRACE(expected[i].filename);
    EXPECT_EQ(dumps[i].filename, expected[i].filename);
    Command argv = {"sh", "-c", kWrapper, "sh"};
    argv.insert(argv.end(), expected[i].prefectWords.begin(),
                expected[i].prefectWords.end());
    EXPECT_EQ(dumps[i].command, argv);
    // ASSERT keeps a null mask from being called below.
    ASSERT_EQ(static_cast<bool>(dumps[i].mask), expected[i].masked);
    if (expected[i].masked) {
      // The mask re-indents the JSON at four spaces and replaces the token's value with asterisks.
      EXPECT_EQ(dumps[i].mask(R"([{"parameters": {"api_token": "t"}}])"),
                "[\n    {\n        \"parameters\": {\n"
                "            \"api_token\": \"********\"\n"
                "        }\n    }\n]");
    }
  }
}

TEST(TaskWorkerDumps, VersionMaskedConfigAndWorkPools) {
  std::vector<ExecDumpSpec> dumps = taskWorkerDumps();
  ASSERT_EQ(dumps.size(), 3U);
  EXPECT_EQ(dumps[0].filename, "version.txt");
  EXPECT_EQ(dumps[0].command, (Command{"prefect", "version"}));
  EXPECT_FALSE(dumps[0].mask);
  EXPECT_EQ(dumps[1].filename, "config.txt");
  EXPECT_EQ(dumps[1].command, (Command{"prefect", "config", "view"}));
  ASSERT_TRUE(dumps[1].mask);
  // The masked line keeps the key, drops the quotes and the "(from env)" suffix, and hides the
  // value.
  EXPECT_EQ(dumps[1].mask("PREFECT_API_KEY='pnu_x' (from env)\n"),
            "PREFECT_API_KEY=********\n");
  EXPECT_EQ(dumps[2].filename, "work-pools.txt");
  EXPECT_EQ(dumps[2].command, (Command{"prefect", "work-pool", "ls"}));
  EXPECT_FALSE(dumps[2].mask);
}

// Each replica gets a directory named after it; a container name that is
// not one file name gets none, runs nothing and fails the collector, while
// the other replicas are still asked.
TEST(TaskWorkerState, ReplicaNamesThatAreNoFileNameAreRefused) {
  testing::FakeCollectBackend backend;
  // Three replicas of one service; only the middle name is a single safe path component.
  backend.setReplicas(
      "task-worker",
      std::vector<Replica>{{"task-worker", "", "../../../escaped"},
                           {"task-worker", "", "kv-task-worker-1"},
                           {"task-worker", "", "."}});
  // Every fake command succeeds, so the only failures come from the refused names.
  backend.setExec("task-worker", "prefect version", {"3.1.4", Error()});
  backend.setExec("task-worker", "prefect config view", {"X=1", Error()});
  backend.setExec("task-worker", "prefect work-pool ls", {"pool", Error()});
  testing::TestCollectRun run(backend);
  testing::LogCapture log;

  Error err = collectTaskWorkerState(run.cc());

  // Both refusals appear in replica order. Because commands did run, refusedName alone makes this
  // an error.
  EXPECT_EQ(err.message(),
            "partial task-worker state collection: unsafe file name "
            "\"../../../escaped\": holds a \"/\"; unsafe file name \".\": "
            "names a directory itself");
  EXPECT_THAT(run.files(),
              ::testing::ElementsAre("task-worker/kv-task-worker-1/config.txt",
                                     "task-worker/kv-task-worker-1/version.txt",
                                     "task-worker/kv-task-worker-1/"
                                     "work-pools.txt"));
  // Three dumps ran for the one accepted replica; the refused replicas ran nothing.
  EXPECT_EQ(backend.execRequests().size(), 3u);
  // Nothing was created above the bundle directory.
  EXPECT_FALSE(testing::pathExists(run.bundleDir() + "/../escaped"));
}

}  // namespace task_state_test
}  // namespace korvalen
