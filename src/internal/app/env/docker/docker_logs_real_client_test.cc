// The window of a log request checked against the real docker client
// installed on this machine: what the backend asks for must be read by
// docker as meant, not fail on a flag or a value docker does not take.
//
// docker asks the engine about the container before it reads --since, so
// without an engine any value "fails at the connection". The client is
// therefore also pointed at a stand-in engine (tests/support/
// docker_engine_peer.py) that answers the container inspection and shows
// the logs request the client then sends, whose "since" is the window's
// start as the client understood it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "core/removal_guard.h"
#include "core/unique_directory.h"
#include "env/docker/docker_backend.h"
#include "exec/command_executor.h"
#include "support/scripted_runner.h"

namespace korvalen {
namespace docker_logs_real_client_test {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::Reply;
using testing::ScriptedRunner;

constexpr const char* kRealDocker = "/usr/local/bin/docker";

// 2026-03-14T09:30:05Z; 1773480605 seconds after the epoch.
constexpr std::chrono::sys_seconds kWindowStart{
    std::chrono::sys_days(std::chrono::year(2026) / 3 / 14) +
    std::chrono::hours(9) + std::chrono::minutes(30) + std::chrono::seconds(5)};

// The arguments the backend gives docker for the last 50 lines since
// kWindowStart.
std::vector<std::string> logsArguments() {
  ScriptedRunner runner;
  Configuration config;
  runner.on({"docker", "--version"}, Reply{});
  runner.on({"docker", "compose", "ls"}, Reply{"kv  running(8)  /srv"});
  runner.on({"docker", "compose", "-p", "kv", "ps", "-a"},
            Reply{"kv-korvalen-server-1"});
  runner.onPrefix({"docker", "logs"}, Reply{""});
  DockerBackend backend(config, runner);
  EXPECT_TRUE(backend.detect().ok());
  runner.clearCalls();
  CommandPipe pipe = backend.replicaLogs(
      Context::background(), {"database", "", "kv-database-1", false}, 50,
      false, kWindowStart);
  consumeError(pipe.error);
  if (pipe.reader) consumeError(pipe.reader->close());
  if (pipe.wait) consumeError(pipe.wait());
  const std::vector<testing::Call> calls = runner.calls();
  EXPECT_EQ(calls.size(), 1u);
  if (calls.empty()) return {};
  std::vector<std::string> args(calls.front().argv.begin() + 1,
                                calls.front().argv.end());
  return args;
}

// The real docker with `args`, talking to the engine at `socket`; its
// combined output.
std::string runRealDocker(const std::string& socket,
                          const std::vector<std::string>& args) {
  std::vector<std::string> argv{"DOCKER_HOST=unix://" + socket, kRealDocker};
  argv.insert(argv.end(), args.begin(), args.end());
  CommandOutput out = CommandExecutor().runCommandContext(
      Context::background(), 60s, "/usr/bin/env", argv);
  EXPECT_FALSE(out.error.ok()) << "docker succeeded: " << out.output;
  return out.output;
}

class DockerLogsRealClient : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access(kRealDocker, X_OK) != 0) {
      GTEST_SKIP() << kRealDocker << " is not installed; the real client "
                   << "cannot check the argument vector";
    }
    const char* tmp = std::getenv("TMPDIR");
    Expected<std::string> dir = makeUniqueDirectory(
        tmp != nullptr && *tmp != '\0' ? tmp : "/tmp", "docker_client_", 0700);
    ASSERT_TRUE(dir) << dir.error().message();
    dir_ = RemovalGuard(*dir, "test directory");
  }

  RemovalGuard dir_;
};

TEST_F(DockerLogsRealClient, WithoutAnEngineItFailsAtTheConnection) {
  const std::string output =
      runRealDocker(dir_.path() + "/no-engine.sock", logsArguments());
  EXPECT_THAT(output, HasSubstr("Cannot connect to the Docker daemon"));
  EXPECT_THAT(output, Not(HasSubstr("unknown flag")));
}

// The stand-in engine: started, read up to its "ready", killed at the end.
class EnginePeer {
 public:
  explicit EnginePeer(const std::string& socket) {
    pipe_ = CommandExecutor().runCommandPipe(
        "/usr/bin/python3", {std::string(KORVALEN_SOURCE_DIR) +
                                 "/tests/support/docker_engine_peer.py",
                             socket});
    if (pipe_.error) return;
    std::string line;
    char c = 0;
    while (line != "ready") {
      Expected<std::size_t> n = pipe_.reader->read(&c, 1);
      if (!n || *n == 0) return;
      if (c != '\n') line.push_back(c);
    }
    ready_ = true;
  }
  ~EnginePeer() {
    if (pipe_.error) {
      consumeError(pipe_.error);
      return;
    }
    pipe_.kill();
    consumeError(pipe_.reader->close());
    consumeError(pipe_.wait());
  }
  EnginePeer(const EnginePeer&) = delete;
  EnginePeer& operator=(const EnginePeer&) = delete;

  bool ready() const { return ready_; }

 private:
  CommandPipe pipe_;
  bool ready_ = false;
};

TEST_F(DockerLogsRealClient, AnEngineReceivesTheWindowStartAsMeant) {
  const std::string socket = dir_.path() + "/engine.sock";
  EnginePeer engine(socket);
  ASSERT_TRUE(engine.ready()) << "the stand-in engine did not start";

  const std::string output = runRealDocker(socket, logsArguments());
  EXPECT_THAT(output, HasSubstr("Error response from daemon: engine peer: "));
  EXPECT_THAT(output, HasSubstr("since=1773480605."));
  EXPECT_THAT(output, HasSubstr("tail=50"));

  // The check can fail: a value docker cannot read stops it before the
  // request.
  std::vector<std::string> unreadable = logsArguments();
  for (std::string& arg : unreadable) {
    if (arg == "2026-03-14T09:30:05Z") arg = "yesterday";
  }
  EXPECT_THAT(runRealDocker(socket, unreadable),
              HasSubstr("invalid value for \"since\""));
}

}  // namespace docker_logs_real_client_test
}  // namespace korvalen
