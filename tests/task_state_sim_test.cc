// The task-worker and task-manager state collectors against a simulated
// deployment with two task-worker replicas.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "collect/embedded_script_dump.h"
#include "collect/task_manager_state.h"
#include "collect/task_worker_state.h"
#include "support/log_capture.h"
#include "support/sim_deployment.h"
#include "support/test_collect_run.h"

namespace korvalen {
namespace task_state_sim_test {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;

constexpr const char* kTaskStateProject = "taskstate";
const std::string kWorker1 = "taskstate-task-worker-1";
const std::string kWorker2 = "taskstate-task-worker-2";
const std::string kEventsPath = "/tmp/korvalenops_collect_prefect_events.py";

// A `docker compose exec` call: the service and the command words.
struct ComposeExec {
  std::string service;
  std::vector<std::string> command;
};

std::vector<ComposeExec> composeExecs(
    const std::vector<nlohmann::json>& invocations) {
  std::vector<ComposeExec> execs;
  for (const nlohmann::json& call : invocations) {
    std::vector<std::string> argv = call.at("argv");
    if (argv.size() < 4 || argv[0] != "compose") continue;
    auto word = std::find(argv.begin(), argv.end(), "exec");
    if (word == argv.end()) continue;
    ++word;
    while (word != argv.end() && word->starts_with("-")) {
      const bool takesValue =
          *word == "-u" || *word == "-e" || *word == "-w" || *word == "--index";
      word += takesValue ? 2 : 1;
    }
    if (word == argv.end()) continue;
    execs.push_back({*word, std::vector<std::string>(word + 1, argv.end())});
  }
  return execs;
}

std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& w : words) text += (text.empty() ? "" : " ") + w;
  return text;
}

// The services in which a command containing `fragment` was run.
std::vector<std::string> servicesRunning(
    const std::vector<nlohmann::json>& invocations,
    const std::string& fragment) {
  std::vector<std::string> services;
  for (const ComposeExec& exec : composeExecs(invocations)) {
    if (joined(exec.command).find(fragment) != std::string::npos) {
      services.push_back(exec.service);
    }
  }
  return services;
}

// The containers in which `docker exec` ran a command containing
// `fragment`.
std::vector<std::string> containersRunning(
    const std::vector<nlohmann::json>& invocations,
    const std::string& fragment) {
  std::vector<std::string> containers;
  for (const nlohmann::json& call : invocations) {
    std::vector<std::string> argv = call.at("argv");
    if (argv.size() < 3 || argv[0] != "exec") continue;
    auto word = argv.begin() + 1;
    while (word != argv.end() && word->starts_with("-")) ++word;
    if (word == argv.end()) continue;
    if (joined(std::vector<std::string>(word + 1, argv.end())).find(fragment) !=
        std::string::npos) {
      containers.push_back(*word);
    }
  }
  return containers;
}

class TaskStateSim : public testing::SimDeploymentTest {
 protected:
  static void SetUpTestSuite() {
    bringUp(kTaskStateProject,
            {"--profile", "minimal", "--replicas", "task-worker=2"});
  }

  void TearDown() override {
    consumeError(sim().simctl({"fault", kTaskStateProject, "clear"}));
  }

  static void simctlOk(const std::vector<std::string>& args) {
    CommandOutput out = sim().simctl(args);
    ASSERT_TRUE(out.error.ok()) << out.error.message() << "\n" << out.output;
  }

  static void expectNoSecret(const std::string& text,
                             const std::string& where) {
    for (const std::string& fragment : sim().secretFragments()) {
      EXPECT_EQ(text.find(fragment), std::string::npos)
          << fragment << " leaked into " << where;
    }
  }
};

TEST_F(TaskStateSim, WithTaskWorkersPrefectListingsAndEventsRunInTaskWorker) {
  testing::ScopedTempDirectory tmp;
  testing::TestCollectRun run{testing::TestCollectRun::SelectBackend{}};
  ASSERT_TRUE(run.ready());
  sim().clearInvocations();

  EXPECT_EQ(taskManagerQueryService(run.cc()), "task-worker");
  Error err = collectTaskManagerState(run.cc());
  ASSERT_TRUE(err.ok()) << err.message();

  auto calls = sim().invocations();
  EXPECT_THAT(servicesRunning(calls, "prefect "),
              AllOf(Not(IsEmpty()), Each(std::string("task-worker"))));
  EXPECT_THAT(servicesRunning(calls, "python -u " + kEventsPath),
              ElementsAre("task-worker"));
  // docker compose cp puts the script into every replica; each one's copy
  // is removed.
  EXPECT_THAT(containersRunning(calls, "rm -f " + kEventsPath),
              UnorderedElementsAre(kWorker1, kWorker2));

  for (const char* name :
       {"work-pools.txt", "work-queues.txt", "flow-runs.json",
        "flow-runs-pending-running.json", "task-runs-pending-running.txt",
        "automations.txt", "events.json"}) {
    EXPECT_TRUE(run.read(std::string("task-manager/") + name).has_value())
        << name;
  }
  EXPECT_THAT(*run.read("task-manager/work-pools.txt"),
              HasSubstr("korvalen-pool"));
  auto flowRuns =
      nlohmann::json::parse(*run.read("task-manager/flow-runs.json"));
  EXPECT_TRUE(flowRuns.is_array());
  EXPECT_FALSE(flowRuns.empty()) << "the seeded flow runs";
  // One seeded run carries a connection URL and a token.
  auto withParameters = std::find_if(
      flowRuns.begin(), flowRuns.end(), [](const nlohmann::json& flowRun) {
        return flowRun.at("parameters").contains("source_url");
      });
  ASSERT_NE(withParameters, flowRuns.end());
  EXPECT_EQ(withParameters->at("parameters").at("source_url"),
            "postgresql://reader:********@task-manager-db:5432/prefect");
  EXPECT_EQ(
      withParameters->at("job_variables").at("env").at("KORVALEN_API_TOKEN"),
      "********");
  EXPECT_EQ(withParameters->at("parameters").at("batch_size"), 500);
  for (const std::string& file : run.files()) {
    expectNoSecret(*run.read(file), file);
  }

  auto events = nlohmann::json::parse(*run.read("task-manager/events.json"));
  EXPECT_EQ(events.at("total"), 120);
  EXPECT_EQ(events.at("collected"), 120);
  EXPECT_EQ(events.at("events").size(), 120U);

  // Neither a container copy (in any replica) nor the local temporary file
  // is left.
  for (const std::string& worker : {kWorker1, kWorker2}) {
    CommandOutput left = run.cc().backend.execReplica(
        Context::background(), std::chrono::seconds(60),
        Replica{"task-worker", "", worker}, {"test", "-e", kEventsPath});
    EXPECT_FALSE(left.error.ok()) << "script still in " << worker;
  }
  EXPECT_THAT(tmp.entries(), Not(Contains(StartsWith("korvalenops_collect_"))));
}

TEST_F(TaskStateSim, WithoutTaskWorkersTheTaskManagerIsAskedOnLoopback) {
  simctlOk({"scale", kTaskStateProject, "task-worker", "0"});
  testing::TestCollectRun run{testing::TestCollectRun::SelectBackend{}};
  ASSERT_TRUE(run.ready());
  sim().clearInvocations();
  EXPECT_EQ(taskManagerQueryService(run.cc()), "task-manager");
  Error err = collectTaskManagerState(run.cc());
  simctlOk({"scale", kTaskStateProject, "task-worker", "2"});
  ASSERT_TRUE(err.ok()) << err.message();

  auto calls = sim().invocations();
  EXPECT_THAT(servicesRunning(calls, "prefect "),
              AllOf(Not(IsEmpty()), Each(std::string("task-manager"))));
  EXPECT_THAT(servicesRunning(calls, "python -u " + kEventsPath),
              ElementsAre("task-manager"));
  // task-manager has no PREFECT_API_URL: only the wrapper's loopback
  // default lets the listings reach the API (the sim's prefect lists
  // nothing without an address).
  EXPECT_THAT(*run.read("task-manager/work-pools.txt"),
              HasSubstr("korvalen-pool"));
  auto events = nlohmann::json::parse(*run.read("task-manager/events.json"));
  EXPECT_EQ(events.at("total"), 120);
}

TEST_F(TaskStateSim, OneReplicaWithoutPrefectIsAPartialSuccess) {
  simctlOk({"fault", kTaskStateProject, "exec", "--container", kWorker2,
            "--prefix", "prefect", "--stderr",
            "OCI runtime exec failed: exec: \"prefect\": executable file not "
            "found in $PATH\\n",
            "--exit", "126"});
  testing::LogCapture log;
  testing::TestCollectRun run{testing::TestCollectRun::SelectBackend{}};
  ASSERT_TRUE(run.ready());

  Error err = collectTaskWorkerState(run.cc());
  ASSERT_TRUE(err.ok()) << err.message();

  const std::string dir1 = "task-worker/" + kWorker1;
  const std::string dir2 = "task-worker/" + kWorker2;
  EXPECT_THAT(
      run.files(),
      ElementsAre(dir1 + "/config.txt", dir1 + "/version.txt",
                  dir1 + "/work-pools.txt", dir2 + "/config.err.txt",
                  dir2 + "/version.err.txt", dir2 + "/work-pools.err.txt"));
  std::vector<std::string> warnings = log.messages("warning");
  auto partial =
      std::find_if(warnings.begin(), warnings.end(), [](const std::string& m) {
        return m.starts_with("Partial task-worker state collection: ");
      });
  ASSERT_NE(partial, warnings.end());
  for (const char* file : {"version.txt", "config.txt", "work-pools.txt"}) {
    EXPECT_THAT(*partial, HasSubstr(kWorker2 + "/" + file + ": ")) << file;
    EXPECT_THAT(*partial, Not(HasSubstr(kWorker1 + "/" + file)));
  }
  std::string report =
      *run.read("task-worker/" + kWorker2 + "/version.err.txt");
  EXPECT_THAT(report, StartsWith("command: prefect version\nerror: "));
  EXPECT_THAT(report, HasSubstr("--- stderr ---\nOCI runtime exec failed"));
}

TEST_F(TaskStateSim, ConfigViewHasItsKeyMasked) {
  testing::TestCollectRun run{testing::TestCollectRun::SelectBackend{}};
  ASSERT_TRUE(run.ready());
  ASSERT_TRUE(collectTaskWorkerState(run.cc()).ok());
  for (const std::string& worker : {kWorker1, kWorker2}) {
    std::string config = *run.read("task-worker/" + worker + "/config.txt");
    EXPECT_THAT(config, HasSubstr("PREFECT_API_KEY=********\n")) << worker;
    EXPECT_THAT(config, HasSubstr("PREFECT_API_URL")) << worker;
    EXPECT_THAT(*run.read("task-worker/" + worker + "/version.txt"),
                HasSubstr("3.1.4"));
  }
  for (const std::string& file : run.files()) {
    expectNoSecret(*run.read(file), file);
  }
}

TEST_F(TaskStateSim, EventsScriptThatCannotBeCopiedLeavesAReport) {
  testing::ScopedTempDirectory tmp;
  simctlOk({"fault", kTaskStateProject, "docker", "--prefix",
            std::string("compose -p ") + kTaskStateProject + " cp", "--stderr",
            "Error response from daemon: no space left on device\\n", "--exit",
            "1"});
  testing::LogCapture log;
  testing::TestCollectRun run{testing::TestCollectRun::SelectBackend{}};
  ASSERT_TRUE(run.ready());
  sim().clearInvocations();

  Error err = collectTaskManagerState(run.cc());
  ASSERT_FALSE(err.ok());
  EXPECT_THAT(err.message(),
              StartsWith("partial task-manager state collection: events.json: "
                         "failed to copy collect_prefect_events.py to "
                         "task-worker: "));
  EXPECT_FALSE(run.read("task-manager/events.json").has_value());
  std::string report = *run.read("task-manager/events.err.txt");
  EXPECT_THAT(report,
              StartsWith("command: python -u " + kEventsPath +
                         "\nerror: failed to copy collect_prefect_events.py "
                         "to task-worker: "));
  // Nothing ran, so there is no output section.
  EXPECT_THAT(report, Not(HasSubstr("\n--- std")));
  EXPECT_THAT(servicesRunning(sim().invocations(), "python -u"), IsEmpty())
      << "no script is run";
  EXPECT_THAT(log.messages("warning"),
              Contains(StartsWith("Failed to collect Prefect events: ")));
  EXPECT_THAT(tmp.entries(), Not(Contains(StartsWith("korvalenops_collect_"))));
  // The listings are unaffected.
  EXPECT_TRUE(run.read("task-manager/automations.txt").has_value());
}

TEST_F(TaskStateSim, UnknownEmbeddedScriptIsNotCopied) {
  testing::TestCollectRun run{testing::TestCollectRun::SelectBackend{}};
  ASSERT_TRUE(run.ready());
  sim().clearInvocations();
  EmbeddedScriptRun result = runEmbeddedScriptDump(
      run.cc(), "task-worker", "no_such_script.py", "/tmp/x.py");
  EXPECT_EQ(result.command,
            (std::vector<std::string>{"python", "-u", "/tmp/x.py"}));
  EXPECT_EQ(result.error.message(),
            "could not retrieve no_such_script.py: open "
            "scripts/no_such_script.py: file does not exist");
  EXPECT_THAT(sim().invocations(), IsEmpty());
}

}  // namespace task_state_sim_test
}  // namespace korvalen
