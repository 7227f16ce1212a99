// Version, internal address, task-worker options and script runs over a
// scripted deployment, through the facade as the commands compose it over
// both real backends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "env/korvalen_ops.h"
#include "support/log_capture.h"
#include "support/run_process.h"
#include "support/scripted_ops.h"
#include "support/test_files.h"

namespace korvalen {
namespace korvalen_ops_task_worker_test {

using testing::composeExec;
using ::testing::Contains;
using ::testing::ElementsAre;
using testing::exitsWith;
using ::testing::IsEmpty;
using testing::makeScriptedOps;
using ::testing::MatchesRegex;
using testing::Reply;
using testing::scriptDockerProject;
using testing::ScriptedOps;

const std::vector<std::string> kVersionCommand{
    "python", "-c", "import korvalen; print(korvalen.__version__)"};
const std::vector<std::string> kAddressCommand{"printenv",
                                               "KORVALEN_INTERNAL_ADDRESS"};

TEST(KorvalenVersion, TrimmedOutputOrUnknown) {
  testing::LogCapture log;
  ScriptedOps s = makeScriptedOps();
  scriptDockerProject(*s.runner, "kv");
  s.runner->on(composeExec("kv", "korvalen-server", kVersionCommand),
               Reply{" 2.3.0\n"});
  EXPECT_EQ(s.ops->getKorvalenVersion(Context::background()), "2.3.0");
  s.runner->on(composeExec("kv", "korvalen-server", kVersionCommand),
               exitsWith(1, "ModuleNotFoundError"));
  EXPECT_EQ(s.ops->getKorvalenVersion(Context::background()), "unknown");
  EXPECT_THAT(log.messages("warning"),
              ElementsAre("Could not detect Korvalen version: exit status 1"));
}

TEST(KorvalenVersion, UnknownWithoutABackend) {
  ScriptedOps s = makeScriptedOps();
  s.runner->on({"docker", "--version"}, testing::notInstalled("docker"));
  s.runner->on({"kubectl", "version", "--client"},
               testing::notInstalled("kubectl"));
  EXPECT_EQ(s.ops->getKorvalenVersion(Context::background()), "unknown");
}

TEST(InternalAddress, CachedOnceNonEmpty) {
  ScriptedOps s = makeScriptedOps();
  scriptDockerProject(*s.runner, "kv");
  const auto printenv = composeExec("kv", "task-worker", kAddressCommand);
  s.runner->on(printenv, exitsWith(1));
  EXPECT_EQ(s.ops->getKorvalenInternalAddress(Context::background()), "");
  s.runner->on(printenv, Reply{""});
  EXPECT_EQ(s.ops->getKorvalenInternalAddress(Context::background()), "");
  s.runner->on(printenv, Reply{"http://korvalen-server:8000\n"});
  EXPECT_EQ(s.ops->getKorvalenInternalAddress(Context::background()),
            "http://korvalen-server:8000");
  s.runner->on(printenv, Reply{"http://changed"});
  EXPECT_EQ(s.ops->getKorvalenInternalAddress(Context::background()),
            "http://korvalen-server:8000");
  int asked = 0;
  for (const auto& call : s.runner->calls()) asked += call.argv == printenv;
  EXPECT_EQ(asked, 3);
}

TEST(InternalAddress, WarnsWithoutABackend) {
  testing::LogCapture log;
  ScriptedOps s = makeScriptedOps();
  s.runner->on({"docker", "--version"}, testing::notInstalled("docker"));
  s.runner->on({"kubectl", "version", "--client"},
               testing::notInstalled("kubectl"));
  EXPECT_EQ(s.ops->getKorvalenInternalAddress(Context::background()), "");
  EXPECT_THAT(log.messages("warning"),
              ElementsAre("Could not get backend to fetch "
                          "KORVALEN_INTERNAL_ADDRESS: no Korvalen environment "
                          "detected"));
}

TEST(TaskWorkerOptions, AddressAndPageSize) {
  struct Case {
    const char* name;
    std::optional<ExecOptions> extra;
    std::string address;
    ExecOptions expected;
  };
  const std::string addr = "http://srv:8000";
  const Case cases[] = {
      {"no extra options",
       std::nullopt,
       addr,
       {"",
        {{"KORVALEN_ADDRESS", addr}, {"KORVALEN_PAGINATION_SIZE", "200"}},
        {}}},
      {"no address known",
       std::nullopt,
       "",
       {"", {{"KORVALEN_PAGINATION_SIZE", "200"}}, {}}},
      {"page size 50 kept, user and secrets taken",
       ExecOptions{
           "worker", {{"KORVALEN_PAGINATION_SIZE", "50"}}, {{"T", "s"}}},
       addr,
       {"worker",
        {{"KORVALEN_ADDRESS", addr}, {"KORVALEN_PAGINATION_SIZE", "50"}},
        {{"T", "s"}}}},
      {"page size 0",
       ExecOptions{"", {{"KORVALEN_PAGINATION_SIZE", "0"}}, {}},
       "",
       {"", {{"KORVALEN_PAGINATION_SIZE", "200"}}, {}}},
      {"page size 201",
       ExecOptions{"", {{"KORVALEN_PAGINATION_SIZE", "201"}}, {}},
       "",
       {"", {{"KORVALEN_PAGINATION_SIZE", "200"}}, {}}},
      {"page size abc",
       ExecOptions{"", {{"KORVALEN_PAGINATION_SIZE", "abc"}}, {}},
       "",
       {"", {{"KORVALEN_PAGINATION_SIZE", "200"}}, {}}},
      {"an explicit address wins",
       ExecOptions{"", {{"KORVALEN_ADDRESS", "http://mine"}}, {}},
       addr,
       {"",
        {{"KORVALEN_ADDRESS", "http://mine"},
         {"KORVALEN_PAGINATION_SIZE", "200"}},
        {}}},
  };
  for (const Case& c : cases) {
    ScriptedOps s = makeScriptedOps();
    scriptDockerProject(*s.runner, "kv");
    s.runner->on(composeExec("kv", "task-worker", kAddressCommand),
                 c.address.empty() ? exitsWith(1) : Reply{c.address});
    ExecOptions options =
        s.ops->buildTaskWorkerExecOpts(Context::background(), c.extra);
    EXPECT_EQ(options.user, c.expected.user) << c.name;
    EXPECT_EQ(options.env, c.expected.env) << c.name;
    EXPECT_EQ(options.secretEnv, c.expected.secretEnv) << c.name;
  }
}

// Runs executeScriptWithOpts with the tool's TMPDIR pointing at a fresh
// directory; the test process's own TMPDIR is another one.
class ScriptRun : public ::testing::Test {
 protected:
  ScriptRun() : s_(makeScriptedOps({{"TMPDIR", tmp_.path()}})) {
    scriptDockerProject(*s_.runner, "kv");
  }

  CommandOutput run() {
    return s_.ops->executeScriptWithOpts(
        Context::background(), "task-worker", "print('hi')\n",
        "/tmp/korvalen_tasks.py", ExecOptions{"", {{"A", "1"}}, {}},
        {"python", "-u", "/tmp/korvalen_tasks.py"});
  }

  // The calls after detection, and the local path the copy named.
  std::vector<std::string> workCalls() {
    std::vector<std::string> calls;
    for (const auto& call : s_.runner->calls()) {
      if (call.argv.size() > 4 && call.argv[4] != "ps") {
        calls.push_back(call.text());
      }
    }
    return calls;
  }

  bool tmpIsEmpty() { return std::filesystem::is_empty(tmp_.path()); }

  testing::TempDir tmp_;
  ScriptedOps s_;
};

TEST_F(ScriptRun, CopiesRunsAndRemovesRemoteThenLocal) {
  testing::LogCapture log;
  s_.runner->onPrefix({"docker", "compose", "-p", "kv", "cp"}, Reply{});
  s_.runner->onPrefix({"docker", "compose", "-p", "kv", "exec"}, Reply{"hi\n"});
  CommandOutput out = run();
  ASSERT_TRUE(out.error.ok()) << out.error.message();
  EXPECT_EQ(out.output, "hi\n");
  const std::vector<std::string> calls = workCalls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_THAT(calls[0],
              MatchesRegex("docker compose -p kv cp -a " + tmp_.path() +
                           "/korvalenops_script_.*\\.py "
                           "task-worker:/tmp/korvalen_tasks.py"));
  EXPECT_EQ(calls[1],
            "docker compose -p kv exec -T -e A=1 task-worker python -u "
            "/tmp/korvalen_tasks.py");
  EXPECT_EQ(s_.runner->calls()[s_.runner->calls().size() - 2].method,
            "runCommandWithStreamContext");
  EXPECT_EQ(calls[2],
            "docker compose -p kv exec -T task-worker rm -f "
            "/tmp/korvalen_tasks.py");
  EXPECT_TRUE(tmpIsEmpty());
  EXPECT_THAT(log.messages("info"),
              Contains("Executing script inside container..."));
}

TEST_F(ScriptRun, FailedCopyRemovesTheLocalFileAndRunsNothingElse) {
  s_.runner->onPrefix({"docker", "compose", "-p", "kv", "cp"}, exitsWith(1));
  CommandOutput out = run();
  EXPECT_EQ(out.error.message(),
            "failed to copy script to target: exit status 1");
  EXPECT_EQ(workCalls().size(), 1u);
  EXPECT_TRUE(tmpIsEmpty());
}

TEST_F(ScriptRun, FailedRunKeepsItsOutputAndStillCleansUp) {
  testing::LogCapture log;
  s_.runner->onPrefix({"docker", "compose", "-p", "kv", "cp"}, Reply{});
  s_.runner->onPrefix({"docker", "compose", "-p", "kv", "exec"},
                      exitsWith(1, "Traceback"));
  CommandOutput out = run();
  EXPECT_EQ(out.error.message(), "failed to execute script: exit status 1");
  EXPECT_EQ(out.output, "Traceback");
  EXPECT_THAT(log.messages("warning"),
              ElementsAre("Failed to clean up script /tmp/korvalen_tasks.py on "
                          "task-worker: exit status 1"));
  EXPECT_TRUE(tmpIsEmpty());
}

TEST_F(ScriptRun, AnUnwritableTempDirectoryFailsBeforeAnyCommand) {
  s_ = makeScriptedOps({{"TMPDIR", tmp_.path() + "/missing"}});
  scriptDockerProject(*s_.runner, "kv");
  CommandOutput out = run();
  EXPECT_THAT(out.error.message(),
              ::testing::StartsWith("failed to create temp file: "));
  EXPECT_THAT(workCalls(), IsEmpty());
}

}  // namespace korvalen_ops_task_worker_test
}  // namespace korvalen
