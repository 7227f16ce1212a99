// The window of a log request checked against the real kubectl installed
// on this machine: kubectl reads its flags and their values before it
// connects, so a vector it takes fails only at the connection (here to a
// cluster address where nothing listens), and one it does not take fails
// at parsing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "core/removal_guard.h"
#include "core/unique_directory.h"
#include "core/write_file.h"
#include "env/kubernetes/kubernetes_backend.h"
#include "exec/command_executor.h"
#include "support/scripted_runner.h"

namespace korvalen {
namespace kubectl_logs_real_client_test {

using namespace std::chrono_literals;
using ::testing::AnyOf;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::Reply;
using testing::ScriptedRunner;

constexpr const char* kRealKubectl = "/usr/bin/kubectl";

// 2026-03-14T09:30:05Z.
constexpr std::chrono::sys_seconds kWindowStart{
    std::chrono::sys_days(std::chrono::year(2026) / 3 / 14) +
    std::chrono::hours(9) + std::chrono::minutes(30) + std::chrono::seconds(5)};

// A cluster at an address that refuses connections.
constexpr std::string_view kKubeconfig =
    "apiVersion: v1\n"
    "kind: Config\n"
    "clusters:\n"
    "- name: none\n"
    "  cluster:\n"
    "    server: http://127.0.0.1:1\n"
    "contexts:\n"
    "- name: none\n"
    "  context:\n"
    "    cluster: none\n"
    "current-context: none\n";

// The arguments the backend gives kubectl for one container's log.
std::vector<std::string> logsArguments(bool previous) {
  ScriptedRunner runner;
  Configuration config;
  config.k8sNamespace = "kv";
  runner.on({"kubectl", "version", "--client"}, Reply{});
  runner.onPrefix({"kubectl"}, Reply{""});
  KubernetesBackend backend(config, runner);
  EXPECT_TRUE(backend.detect().ok());
  runner.clearCalls();
  CommandPipe pipe = backend.replicaLogs(
      Context::background(), {"database", "database-0", "neo4j", true}, 50,
      previous, kWindowStart);
  consumeError(pipe.error);
  if (pipe.reader) consumeError(pipe.reader->close());
  if (pipe.wait) consumeError(pipe.wait());
  const std::vector<testing::Call> calls = runner.calls();
  EXPECT_EQ(calls.size(), 1u);
  if (calls.empty()) return {};
  return {calls.front().argv.begin() + 1, calls.front().argv.end()};
}

class KubectlLogsRealClient : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access(kRealKubectl, X_OK) != 0) {
      GTEST_SKIP() << kRealKubectl << " is not installed; the real client "
                   << "cannot check the argument vector";
    }
    const char* tmp = std::getenv("TMPDIR");
    Expected<std::string> dir = makeUniqueDirectory(
        tmp != nullptr && *tmp != '\0' ? tmp : "/tmp", "kubectl_client_", 0700);
    ASSERT_TRUE(dir) << dir.error().message();
    dir_ = RemovalGuard(*dir, "test directory");
    ASSERT_TRUE(
        writeWholeFile(dir_.path() + "/kubeconfig", kKubeconfig, 0600).ok());
  }

  // The real kubectl with `args`; its combined output.
  std::string run(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"KUBECONFIG=" + dir_.path() + "/kubeconfig",
                                  "HOME=" + dir_.path(), kRealKubectl};
    argv.insert(argv.end(), args.begin(), args.end());
    CommandOutput out = CommandExecutor().runCommandContext(
        Context::background(), 60s, "/usr/bin/env", argv);
    EXPECT_FALSE(out.error.ok()) << "kubectl succeeded: " << out.output;
    return out.output;
  }

  RemovalGuard dir_;
};

TEST_F(KubectlLogsRealClient, TheVectorsFailOnlyAtTheConnection) {
  for (bool previous : {false, true}) {
    SCOPED_TRACE(previous ? "previous instance" : "current instance");
    const std::vector<std::string> args = logsArguments(previous);
    ASSERT_THAT(args, ::testing::Contains("--since-time=2026-03-14T09:30:05Z"));
    const std::string output = run(args);
    EXPECT_THAT(output, AnyOf(HasSubstr("connection refused"),
                              HasSubstr("The connection to the server")));
    EXPECT_THAT(output, Not(HasSubstr("parsing time")));
    EXPECT_THAT(output, Not(HasSubstr("invalid argument")));
    EXPECT_THAT(output, Not(HasSubstr("unknown flag")));
  }
}

// The check can fail: kubectl refuses at parsing what it cannot read, such
// as a bare date for --since-time or a window in days for --since.
TEST_F(KubectlLogsRealClient, ValuesKubectlCannotReadFailAtParsing) {
  for (const std::string& wrong :
       {std::string("--since-time=2026-03-14"), std::string("--since=1d")}) {
    SCOPED_TRACE(wrong);
    std::vector<std::string> args = logsArguments(false);
    for (std::string& arg : args) {
      if (arg.starts_with("--since-time=")) arg = wrong;
    }
    const std::string output = run(args);
    EXPECT_THAT(output, AnyOf(HasSubstr("parsing time"),
                              HasSubstr("invalid argument")));
    EXPECT_THAT(output, Not(HasSubstr("connection refused")));
  }
}

}  // namespace kubectl_logs_real_client_test
}  // namespace korvalen
