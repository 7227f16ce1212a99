// Argument vectors, executor variants and limits of the Docker backend's
// operations, against a scripted docker.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "core/read_to_end.h"
#include "env/docker/docker_backend.h"
#include "exec/exit_error.h"
#include "exec/pipe_error.h"
#include "support/scripted_runner.h"

namespace korvalen {
namespace docker_backend_ops_test {

using namespace std::chrono_literals;
using testing::Call;
using ::testing::ElementsAre;
using testing::exitsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testing::Reply;
using testing::ScriptedRunner;

// 2026-03-14T09:30:05Z, the start of a log window.
constexpr std::chrono::sys_seconds kWindowStart{
    std::chrono::sys_days(std::chrono::year(2026) / 3 / 14) +
    std::chrono::hours(9) + std::chrono::minutes(30) + std::chrono::seconds(5)};

// A backend whose project "kv" was detected; the detection calls are
// forgotten.
class DockerOps : public ::testing::Test {
 protected:
  // Scripts the three calls that detection makes and requires detect to succeed, so every later
  // argument vector carries "-p kv". clearCalls then drops those calls, so each test sees only its
  // own. The "docker" prefix reply, registered last, answers any command a test does not script
  // itself with "ok" and exit success. This lets operations that run several commands reach their
  // end.
  DockerOps() : backend_(config_, runner_) {
    runner_.on({"docker", "--version"}, Reply{});
    runner_.on({"docker", "compose", "ls"}, Reply{"kv  running(8)  /srv"});
    runner_.on({"docker", "compose", "-p", "kv", "ps", "-a"},
               Reply{"kv-korvalen-server-1"});
    EXPECT_TRUE(backend_.detect().ok());
    runner_.clearCalls();
    runner_.onPrefix({"docker"}, Reply{"ok"});
  }

  // Checks that exactly one command ran. If none ran it returns an empty Call instead of reading
  // front() of an empty vector, so the test goes on and reports the mismatch.
  Call onlyCall() {
    std::vector<Call> calls = runner_.calls();
    EXPECT_EQ(calls.size(), 1u);
    return calls.empty() ? Call{} : calls.front();
  }

  // Members are built in declaration order, so runner_ and config_ exist before backend_ is
  // constructed with references to them. Moving backend_ above them would hand it unconstructed
  // objects.
  ScriptedRunner runner_;
  Configuration config_;
  DockerBackend backend_;
  // A context that is never cancelled, shared by the tests that do not check cancellation.
  const Context bg_ = Context::background();
};

// A reader that yields fixed text.
class TextSource final : public Reader {
 public:
  explicit TextSource(std::string text) : text_(std::move(text)) {}
  // Copies as much as fits and moves the offset. For "RETURN 1;" (9 bytes) read through a 4-byte
  // buffer, this gives 4, 4, 1, then 0 at the end. offset_ never passes text_.size(), so the
  // subtraction cannot wrap.
  Expected<std::size_t> read(char* buffer, std::size_t size) override {
    const std::size_t n = std::min(size, text_.size() - offset_);
    std::copy_n(text_.data() + offset_, n, buffer);
    offset_ += n;
    return n;
  }

 private:
  std::string text_;
  std::size_t offset_ = 0;
};

// One row of the table test: a label for failure messages, the operation to run, the runner entry
// point it must use, and the argv and limit that entry point must receive.
struct OperationCase {
  const char* name;
  std::function<void(DockerBackend&, const Context&)> run;
  const char* method;
  std::vector<std::string> argv;
  std::optional<Duration> limit;
};

TEST_F(DockerOps, ArgumentVectorsExecutorsAndLimits) {
  // The variables are given as B then A, so the expected "-e A=1 -e B=2" shows they come out in
  // name order, whatever the order they were given in.
  const ExecOptions opts{"neo4j", {{"B", "2"}, {"A", "1"}}, {}};
  // A replica names its container directly, so replica operations run plain "docker exec
  // <container>" with no compose project prefix.
  const Replica replica{"database", "", "kv-database-1", false};
  const OperationCase cases[] = {
      {"exec",
       [&](DockerBackend& b, auto& ctx) {
         // The user becomes "-u", and each variable becomes its own "-e NAME=VALUE" pair, before
         // the service name.
         consumeError(b.exec(ctx, kNoLimit, "database",
                             {"cypher-shell", "-a", "x"}, opts));
       },
       "runCommandContext",
       {"docker", "compose", "-p", "kv", "exec", "-T", "-u", "neo4j", "-e",
        "A=1", "-e", "B=2", "database", "cypher-shell", "-a", "x"},
       kNoLimit},
      {"exec without options",
       [](DockerBackend& b, auto& ctx) {
         // Without options, only "-T" sits between "exec" and the service, and the caller's 42s
         // limit reaches the runner unchanged.
         consumeError(b.exec(ctx, 42s, "cache", {"redis-cli", "info"}));
       },
       "runCommandContext",
       {"docker", "compose", "-p", "kv", "exec", "-T", "cache", "redis-cli",
        "info"},
       42s},
      {"execSeparate",
       [](DockerBackend& b, auto& ctx) {
         // Same words as exec, but through the runner's separate-output entry point.
         consumeError(b.execSeparate(ctx, 7s, "cache", {"redis-cli"}));
       },
       "runCommandSeparateContext",
       {"docker", "compose", "-p", "kv", "exec", "-T", "cache", "redis-cli"},
       7s},
      {"execStream",
       [](DockerBackend& b, auto& ctx) {
         // execStream takes no limit argument, and the runner receives kNoLimit.
         consumeError(
             b.execStream(ctx, "task-worker", {"python", "-u", "/tmp/s.py"}));
       },
       "runCommandWithStreamContext",
       {"docker", "compose", "-p", "kv", "exec", "-T", "task-worker", "python",
        "-u", "/tmp/s.py"},
       kNoLimit},
      {"execStreamPipe",
       [](DockerBackend& b, auto& ctx) {
         consumeError(b.execStreamPipe(ctx, "database", {"cat", "/x"}));
       },
       "runCommandPipeContext",
       {"docker", "compose", "-p", "kv", "exec", "-T", "database", "cat", "/x"},
       kNoLimit},
      {"execReplica",
       [&](DockerBackend& b, auto& ctx) {
         // The limit passes through, and no "-T" or project flag is added on this path.
         consumeError(b.execReplica(ctx, 5s, replica, {"ls", "/logs"}));
       },
       "runCommandContext",
       {"docker", "exec", "kv-database-1", "ls", "/logs"},
       5s},
      {"execReplicaSeparate",
       [&](DockerBackend& b, auto& ctx) {
         consumeError(b.execReplicaSeparate(ctx, 5s, replica, {"ls"}));
       },
       "runCommandSeparateContext",
       {"docker", "exec", "kv-database-1", "ls"},
       5s},
      {"copyTo",
       [](DockerBackend& b, auto& ctx) {
         // "-a" comes before the local path, and the container side is written as service:path.
         consumeError(
             b.copyTo(ctx, 300s, "task-worker", "/tmp/a.py", "/tmp/b.py"));
       },
       "runCommandContext",
       {"docker", "compose", "-p", "kv", "cp", "-a", "/tmp/a.py",
        "task-worker:/tmp/b.py"},
       300s},
      {"copyFrom",
       [](DockerBackend& b, auto& ctx) {
         // The copy direction is reversed, and no "-a" is passed when copying out.
         consumeError(
             b.copyFrom(ctx, kNoLimit, "database", "/logs", "/tmp/out"));
       },
       "runCommandContext",
       {"docker", "compose", "-p", "kv", "cp", "database:/logs", "/tmp/out"},
       kNoLimit},
      {"start",
       [](DockerBackend& b, auto& ctx) {
         // Services are appended in the order given, after "start".
         consumeError(b.start(ctx, 60s, {"task-worker", "korvalen-server"}));
       },
       "runCommandContext",
       {"docker", "compose", "-p", "kv", "start", "task-worker",
        "korvalen-server"},
       60s},
      {"stop",
       [](DockerBackend& b, auto& ctx) {
         // stop has no limit parameter, and the runner gets kNoLimit.
         consumeError(b.stop(ctx, {"korvalen-server"}));
       },
       "runCommandContext",
       {"docker", "compose", "-p", "kv", "stop", "korvalen-server"},
       kNoLimit},
      {"isRunning",
       [](DockerBackend& b, auto& ctx) {
         // A plain "ps <service>", not the JSON listing, because the answer is found in its text.
         consumeError(b.isRunning(ctx, "cache"));
       },
       "runCommandContext",
       {"docker", "compose", "-p", "kv", "ps", "cache"},
       kNoLimit},
      {"replicaLogs",
       [&](DockerBackend& b, auto&) {
         // The lambda ignores the table's context and passes a fresh background one. The 300s
         // limit is the backend's own, and the output comes back through the combined pipe. The
         // tail count is written in decimal.
         consumeError(b.replicaLogs(Context::background(), replica, 100000,
                                    false, std::nullopt));
       },
       "runCommandCombinedPipeContext",
       {"docker", "logs", "--tail", "100000", "kv-database-1"},
       300s},
      {"replicaLogs since a point in time",
       [&](DockerBackend& b, auto&) {
         // With a start time, "--since" gets it in UTC with a trailing Z, placed before the
         // container name.
         consumeError(b.replicaLogs(Context::background(), replica, 50, false,
                                    kWindowStart));
       },
       "runCommandCombinedPipeContext",
       {"docker", "logs", "--tail", "50", "--since", "2026-03-14T09:30:05Z",
        "kv-database-1"},
       300s},
  };
  // Calls are cleared on each pass so that onlyCall sees just this case. No case passes secrets,
  // so none may feed standard input.
  for (const OperationCase& c : cases) {
    runner_.clearCalls();
    c.run(backend_, bg_);
    Call call = onlyCall();
    EXPECT_EQ(call.method, c.method) << c.name;
    EXPECT_EQ(call.argv, c.argv) << c.name;
    EXPECT_EQ(call.limit, c.limit) << c.name;
    EXPECT_FALSE(call.input.has_value()) << c.name;
  }
}

// Every operation hands the caller's context to each of its commands, so
// that cancelling the run kills them.
TEST_F(DockerOps, EveryOperationRunsUnderTheCallersContext) {
  // Listing, metrics and edition lookups run "ps" first. A one-container JSON answer lets them go
  // on to their later commands, so every command they issue is checked.
  runner_.onPrefix({"docker", "compose", "-p", "kv", "ps"},
                   Reply{R"({"Name":"kv-cache-1","Service":"cache"})"});
  // The text that execWritePipe pipes into the command.
  TextSource input("RETURN 1;");
  const struct {
    const char* name;
    std::function<void(DockerBackend&, const Context&)> run;
  } cases[] = {
      {"exec",
       [](DockerBackend& b, const Context& ctx) {
         consumeError(b.exec(ctx, kNoLimit, "cache", {"true"}));
       }},
      {"execStream",
       [](DockerBackend& b, const Context& ctx) {
         consumeError(b.execStream(ctx, "cache", {"true"}));
       }},
      {"execStreamPipe",
       [](DockerBackend& b, const Context& ctx) {
         // The reader and wait fields can be empty when the start fails. Closing the reader and
         // waiting lets the command finish before the calls are read.
         CommandPipe pipe = b.execStreamPipe(ctx, "cache", {"true"});
         if (pipe.reader) consumeError(pipe.reader->close());
         if (pipe.wait) consumeError(pipe.wait());
       }},
      {"execWritePipe",
       [&](DockerBackend& b, const Context& ctx) {
         // The empty options carry no secrets, so the input is the reader's text alone.
         CommandWait wait =
             b.execWritePipe(ctx, "database", {"cypher-shell"}, {}, input);
         if (wait.wait) consumeError(wait.wait());
       }},
      {"copyTo",
       [](DockerBackend& b, const Context& ctx) {
         consumeError(b.copyTo(ctx, kNoLimit, "cache", "/a", "/b"));
       }},
      {"copyFrom",
       [](DockerBackend& b, const Context& ctx) {
         consumeError(b.copyFrom(ctx, kNoLimit, "cache", "/a", "/b"));
       }},
      {"start",
       [](DockerBackend& b, const Context& ctx) {
         consumeError(b.start(ctx, kNoLimit, {"cache"}));
       }},
      {"stop",
       [](DockerBackend& b, const Context& ctx) {
         consumeError(b.stop(ctx, {"cache"}));
       }},
      {"isRunning",
       [](DockerBackend& b, const Context& ctx) {
         consumeError(b.isRunning(ctx, "cache"));
       }},
      {"serviceReplicas",
       [](DockerBackend& b, const Context& ctx) {
         consumeError(b.serviceReplicas(ctx, "cache"));
       }},
      {"metrics", [](DockerBackend& b,
                     const Context& ctx) { consumeError(b.metrics(ctx)); }},
      {"korvalenEdition",
       [](DockerBackend& b, const Context& ctx) {
         consumeError(b.korvalenEdition(ctx));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own cancellable context. Cancelling it after the run must mark every
    // recorded call's context done. This holds only if each command got the caller's context or
    // one derived from it, not a fresh background context.
    auto run = withCancel(Context::background());
    runner_.clearCalls();
    c.run(backend_, run.context);
    std::vector<Call> calls = runner_.calls();
    // Without this check, an operation that ran nothing would pass the inner loop unexamined.
    ASSERT_FALSE(calls.empty());
    run.cancel();
    for (const Call& call : calls) {
      ASSERT_TRUE(call.context.has_value()) << call.text();
      EXPECT_TRUE(call.context->done()) << call.text();
    }
  }
}

// "exit status 1" alone does not tell an operator what went wrong; docker's
// own words do.
TEST_F(DockerOps, FailedCopiesCarryDockersMessage) {
  const std::string message =
      "Error response from daemon: Could not find the file /tmp in container "
      "kv-task-worker-1";
  // Docker's message ends in a newline, as a real stderr line would.
  runner_.onPrefix({"docker", "compose", "-p", "kv", "cp"},
                   exitsWith(1, message + "\n"));
  // The trailing newline is dropped, and the message follows the exit status after ": ". Both
  // directions must give this with and without a limit.
  const std::string expected = "exit status 1: " + message;
  EXPECT_EQ(
      backend_.copyTo(bg_, kNoLimit, "task-worker", "/a", "/tmp/x").message(),
      expected);
  EXPECT_EQ(backend_.copyTo(bg_, 5s, "task-worker", "/a", "/tmp/x").message(),
            expected);
  EXPECT_EQ(
      backend_.copyFrom(bg_, kNoLimit, "task-worker", "/tmp/x", "/a").message(),
      expected);
  EXPECT_EQ(backend_.copyFrom(bg_, 5s, "task-worker", "/tmp/x", "/a").message(),
            expected);
  // With empty stderr, nothing is appended, not even the separator.
  runner_.onPrefix({"docker", "compose", "-p", "kv", "cp"}, exitsWith(1));
  EXPECT_EQ(
      backend_.copyTo(bg_, kNoLimit, "task-worker", "/a", "/tmp/x").message(),
      "exit status 1");
  // A successful copy returns an empty error; its output text is not inspected.
  runner_.onPrefix({"docker", "compose", "-p", "kv", "cp"}, Reply{"done"});
  EXPECT_TRUE(
      backend_.copyTo(bg_, kNoLimit, "task-worker", "/a", "/tmp/x").ok());
}

// Listings and the resource table are read into memory, so no further
// than the runner's output limit.
TEST_F(DockerOps, OutputBeyondTheLimitIsRefused) {
  // With a 64-byte cap, the 39-byte JSON line plus a newline and 100 spaces makes 140 bytes. That
  // is over the cap, so the listing fails before any parsing.
  runner_.setOutputLimit(64);
  runner_.onPrefix(
      {"docker", "compose", "-p", "kv", "ps"},
      Reply{std::string(R"({"Name":"kv-cache-1","Service":"cache"})") + "\n" +
            std::string(100, ' ')});
  EXPECT_EQ(backend_.serviceReplicas(bg_, "cache").error().message(),
            "failed to list cache containers: failed to read docker compose "
            "ps output: output exceeds 64 bytes");
  // A single 39-byte line fits under the cap, so metrics gets past "ps" and fails on the 100-byte
  // stats output instead.
  runner_.onPrefix({"docker", "compose", "-p", "kv", "ps"},
                   Reply{R"({"Name":"kv-cache-1","Service":"cache"})"});
  runner_.onPrefix({"docker", "stats"}, Reply{std::string(100, 'x')});
  EXPECT_EQ(backend_.metrics(bg_).error().message(),
            "docker stats failed: output exceeds 64 bytes");
}

// Empty service lists return success before building any command.
TEST_F(DockerOps, NoServicesStartsAndStopsNothing) {
  EXPECT_TRUE(backend_.start(bg_, kNoLimit, {}).ok());
  EXPECT_TRUE(backend_.stop(bg_, {}).ok());
  EXPECT_THAT(runner_.calls(), IsEmpty());
}

// Only the status text decides: "Up" means running and "Exited" does not. A failed ps returns the
// runner's error as it is, without the stderr text.
TEST_F(DockerOps, IsRunningLooksForUp) {
  runner_.on({"docker", "compose", "-p", "kv", "ps", "cache"},
             Reply{"NAME  STATUS\nkv-cache-1  Up 3 minutes"});
  runner_.on({"docker", "compose", "-p", "kv", "ps", "database"},
             Reply{"NAME  STATUS\nkv-database-1  Exited (0) 1 minute ago"});
  runner_.on({"docker", "compose", "-p", "kv", "ps", "gone"},
             exitsWith(1, "no such service: gone"));
  EXPECT_EQ(backend_.isRunning(bg_, "cache").value(), true);
  EXPECT_EQ(backend_.isRunning(bg_, "database").value(), false);
  EXPECT_EQ(backend_.isRunning(bg_, "gone").error().message(), "exit status 1");
}

// Asking for previous logs fails before any command runs, and the pipe carries no reader.
TEST_F(DockerOps, PreviousLogsAreRefusedWithoutRunningAnything) {
  CommandPipe pipe = backend_.replicaLogs(
      Context::background(), {"database", "", "kv-database-1", false}, 10, true,
      std::nullopt);
  EXPECT_EQ(pipe.error.message(),
            "previous container logs are not available on docker");
  EXPECT_FALSE(pipe.reader);
  EXPECT_THAT(runner_.calls(), IsEmpty());
}

// The second line's name has a leading slash, and the expected list has no slash and puts
// kv-database-1 first although ps printed it second. The listing goes through the pipe entry point
// with a 60s limit.
TEST_F(DockerOps, ServiceReplicasFromPS) {
  runner_.on({"docker", "compose", "-p", "kv", "ps", "--format", "json", "-a",
              "database"},
             Reply{R"({"Name":"/kv-database-2","Service":"database"}
{"Name":"kv-database-1","Service":"database"})"});
  Expected<std::vector<Replica>> replicas =
      backend_.serviceReplicas(bg_, "database");
  ASSERT_TRUE(replicas.ok()) << replicas.error().message();
  EXPECT_THAT(*replicas,
              ElementsAre(Replica{"database", "", "kv-database-1", false},
                          Replica{"database", "", "kv-database-2", false}));
  Call call = onlyCall();
  EXPECT_EQ(call.method, "runCommandPipeContext");
  EXPECT_EQ(call.limit, Duration(60s));
}

// Each failure is prefixed with the service being listed. StartsWith is used because the parse
// error goes on with the parser's own detail.
TEST_F(DockerOps, ServiceReplicasFailures) {
  struct Case {
    Reply reply;
    const char* error;
  };
  const Case cases[] = {
      {exitsWith(1),
       "failed to list database containers: docker compose ps failed: exit "
       "status 1"},
      {testing::notInstalled("docker"),
       "failed to list database containers: failed to run docker compose ps: "
       "exec: \"docker\": executable file not found in $PATH"},
      {Reply{"{oops"},
       "failed to list database containers: failed to parse docker compose ps "
       "line \"{oops\": "},
  };
  for (const Case& c : cases) {
    runner_.on({"docker", "compose", "-p", "kv", "ps", "--format", "json", "-a",
                "database"},
               c.reply);
    Expected<std::vector<Replica>> replicas =
        backend_.serviceReplicas(bg_, "database");
    ASSERT_FALSE(replicas.ok());
    EXPECT_THAT(replicas.error().message(), ::testing::StartsWith(c.error));
  }
}

// Exit status 1 with "no such service" naming this very service means the service has no
// containers, so the result is an empty list, not an error.
TEST_F(DockerOps, ServiceWithoutContainersHasNoReplicas) {
  const std::vector<std::string> ps{"docker", "compose", "-p",
                                    "kv",     "ps",      "--format",
                                    "json",   "-a",      "task-manager-db"};
  runner_.on(ps, Reply{"", "",
                       withStderr(Error::of<ExitError>(1, 0, false),
                                  "no such service: task-manager-db\n")});
  Expected<std::vector<Replica>> replicas =
      backend_.serviceReplicas(bg_, "task-manager-db");
  ASSERT_TRUE(replicas.ok()) << replicas.error().message();
  EXPECT_THAT(*replicas, IsEmpty());
}

// Only that exact case is forgiven. A different service name, which here is a prefix of the asked
// one, another status, or another message stays an error that keeps docker's text.
TEST_F(DockerOps, OtherPSFailuresStayFailures) {
  struct Case {
    int status;
    const char* stderrText;
  };
  const Case cases[] = {
      {1, "no such service: task-manager"},  // another service
      {2, "no such service: task-manager-db"},
      {1, "Cannot connect to the Docker daemon"},
  };
  const std::vector<std::string> ps{"docker", "compose", "-p",
                                    "kv",     "ps",      "--format",
                                    "json",   "-a",      "task-manager-db"};
  for (const Case& c : cases) {
    runner_.on(ps, Reply{"", "",
                         withStderr(Error::of<ExitError>(c.status, 0, false),
                                    c.stderrText)});
    Expected<std::vector<Replica>> replicas =
        backend_.serviceReplicas(bg_, "task-manager-db");
    ASSERT_FALSE(replicas.ok()) << c.stderrText;
    EXPECT_THAT(replicas.error().message(), HasSubstr(c.stderrText));
  }
}

// The edition comes from the server container's image name. An empty listing gives an empty
// edition rather than an error, and a failed ps is wrapped with what was being inspected.
TEST_F(DockerOps, EditionFromTheServerImage) {
  const std::vector<std::string> ps{"docker", "compose", "-p",
                                    "kv",     "ps",      "--format",
                                    "json",   "-a",      "korvalen-server"};
  runner_.on(
      ps,
      Reply{
          R"({"Name":"kv-korvalen-server-1","Service":"korvalen-server","Image":"reg:5000/korvalen/korvalen-enterprise:2.3.0"})"});
  EXPECT_EQ(backend_.korvalenEdition(bg_).value(), "enterprise");
  runner_.on(ps, Reply{""});
  EXPECT_EQ(backend_.korvalenEdition(bg_).value(), "");
  runner_.on(ps, exitsWith(1));
  EXPECT_EQ(backend_.korvalenEdition(bg_).error().message(),
            "failed to inspect korvalen-server image: docker compose ps "
            "failed: exit status 1");
}

// Metrics lists only running containers (no "-a"). The listing returned cache before a, yet stats
// receives kv-a-1 before kv-cache-1. Stats runs through runCommandContext with a 60s limit.
TEST_F(DockerOps, MetricsOfTheRunningContainers) {
  const std::vector<std::string> ps{"docker", "compose",  "-p",  "kv",
                                    "ps",     "--format", "json"};
  runner_.on(ps, Reply{R"({"Name":"kv-cache-1","Service":"cache"}
{"Name":"kv-a-1","Service":"a"})"});
  runner_.on({"docker", "stats", "--no-stream", "kv-a-1", "kv-cache-1"},
             Reply{"CONTAINER ID  NAME"});
  EXPECT_EQ(backend_.metrics(bg_).value(), "CONTAINER ID  NAME");
  EXPECT_EQ(runner_.calls().back().limit, Duration(60s));
  EXPECT_EQ(runner_.calls().back().method, "runCommandContext");

  runner_.on({"docker", "stats", "--no-stream", "kv-a-1", "kv-cache-1"},
             exitsWith(1, "boom"));
  EXPECT_EQ(backend_.metrics(bg_).error().message(),
            "docker stats failed: exit status 1: boom");
  runner_.on({"docker", "stats", "--no-stream", "kv-a-1", "kv-cache-1"},
             exitsWith(1));
  EXPECT_EQ(backend_.metrics(bg_).error().message(),
            "docker stats failed: exit status 1");
  // An error is printed on the terminal: of a long output it keeps the end,
  // which says why the command failed.
  runner_.on({"docker", "stats", "--no-stream", "kv-a-1", "kv-cache-1"},
             exitsWith(1, std::string(100000, 'x') + "\nthe reason"));
  // Stderr of about 100 KB is cut to its end, under 4200 characters in all. "[... " marks the cut,
  // and the last line, which gives the reason, survives.
  const std::string longFailure = backend_.metrics(bg_).error().message();
  EXPECT_LT(longFailure.size(), 4200u);
  EXPECT_THAT(longFailure, ::testing::StartsWith(
                               "docker stats failed: exit status 1: [... "));
  EXPECT_THAT(longFailure, ::testing::EndsWith("x\nthe reason"));

  // An empty listing is an error of its own, so stats is never run without container names.
  runner_.on(ps, Reply{""});
  EXPECT_EQ(backend_.metrics(bg_).error().message(),
            "no running containers found for project kv");
  runner_.on(ps, exitsWith(1));
  EXPECT_EQ(backend_.metrics(bg_).error().message(),
            "failed to enumerate project containers: docker compose ps failed: "
            "exit status 1");
}

// Each run first lists the project's networks, then runs the image, then removes the named
// container. The removal happens even when no network was found.
TEST_F(DockerOps, BenchmarkNetworkChoice) {
  const std::vector<std::string> networks{"docker",
                                          "network",
                                          "ls",
                                          "--filter",
                                          "label=com.docker.compose.project=kv",
                                          "--format",
                                          "{{.Name}}"};
  struct Case {
    Reply networks;
    std::vector<std::string> run;
  };
  // Rows: with two networks the run joins kv_default; with "x" and "a" it joins "a". An empty or
  // failing network listing drops "--network" but still runs.
  const Case cases[] = {
      {Reply{"kv_backend\nkv_default\n"},
       {"docker", "run", "--pull", "always", "--rm", "--name", "bench-1",
        "--network", "kv_default", "tavrune/bench:1"}},
      {Reply{"x\na"},
       {"docker", "run", "--pull", "always", "--rm", "--name", "bench-1",
        "--network", "a", "tavrune/bench:1"}},
      {Reply{""},
       {"docker", "run", "--pull", "always", "--rm", "--name", "bench-1",
        "tavrune/bench:1"}},
      {exitsWith(1),
       {"docker", "run", "--pull", "always", "--rm", "--name", "bench-1",
        "tavrune/bench:1"}},
  };
  for (const Case& c : cases) {
    runner_.clearCalls();
    runner_.on(networks, c.networks);
    Expected<std::string> report =
        backend_.runBenchmark(bg_, "tavrune/bench:1", "bench-1");
    EXPECT_TRUE(report.ok());
    std::vector<Call> calls = runner_.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].argv, networks);
    // Listing and removal get 60s each; the benchmark run itself gets 600s.
    EXPECT_EQ(calls[0].limit, Duration(60s));
    EXPECT_EQ(calls[1].argv, c.run);
    EXPECT_EQ(calls[1].limit, Duration(600s));
    EXPECT_EQ(calls[2].argv,
              (std::vector<std::string>{"docker", "rm", "-f", "bench-1"}));
    EXPECT_EQ(calls[2].limit, Duration(60s));
  }
}

// Of docker's three stderr lines, only the "Error response" line follows the status. The failing
// "rm -f" afterwards does not replace the run's error.
TEST_F(DockerOps, BenchmarkFailuresNameTheErrorLine) {
  const std::vector<std::string> run{"docker", "run",    "--pull", "always",
                                     "--rm",   "--name", "b",      "img"};
  runner_.on({"docker", "network", "ls", "--filter",
              "label=com.docker.compose.project=kv", "--format", "{{.Name}}"},
             Reply{""});
  runner_.on(
      run,
      exitsWith(
          125,
          "Unable to find image 'img:latest' locally\ndocker: Error response "
          "from daemon: pull access denied\nSee 'docker run --help'."));
  runner_.on({"docker", "rm", "-f", "b"}, exitsWith(1));
  EXPECT_EQ(backend_.runBenchmark(bg_, "img", "b").error().message(),
            "docker run failed: exit status 125: docker: Error response from "
            "daemon: pull access denied");
  // Without stderr, the error is the bare exit status.
  runner_.on(run, exitsWith(125));
  EXPECT_EQ(backend_.runBenchmark(bg_, "img", "b").error().message(),
            "docker run failed: exit status 125");
}

// The empty user adds no "-u". The plain variable stays an "-e" flag, while the secret one is read
// by the shell prologue from standard input. All four exec variants must build the same argv and
// feed the value plus a newline.
TEST_F(DockerOps, SecretsGoToStandardInputOnly) {
  const ExecOptions opts{
      "", {{"PGHOST", "127.0.0.1"}}, {{"PGPASSWORD", "hunter2"}}};
  const Context bg = Context::background();
  std::vector<std::function<void()>> operations{
      [&] {
        consumeError(
            backend_.execStream(bg_, "task-manager-db", {"pg_dump"}, opts));
      },
      [&] {
        consumeError(
            backend_.execStreamPipe(bg_, "task-manager-db", {"pg_dump"}, opts));
      },
      [&] {
        consumeError(
            backend_.exec(bg, 5s, "task-manager-db", {"pg_dump"}, opts));
      },
      [&] {
        consumeError(backend_.execSeparate(bg, 5s, "task-manager-db",
                                           {"pg_dump"}, opts));
      },
  };
  const std::vector<std::string> expected{
      "docker",
      "compose",
      "-p",
      "kv",
      "exec",
      "-i",
      "-T",
      "-e",
      "PGHOST=127.0.0.1",
      "task-manager-db",
      "sh",
      "-c",
      R"(IFS= read -r PGPASSWORD; export PGPASSWORD; exec "$@")",
      "sh",
      "pg_dump"};
  for (auto& operation : operations) {
    runner_.clearCalls();
    operation();
    Call call = onlyCall();
    EXPECT_EQ(call.argv, expected) << call.method;
    EXPECT_EQ(call.input, "hunter2\n") << call.method;
  }
}

// A line break would split the value across reads of the prologue. The call is refused, the error
// names the variable but not its value, and nothing runs.
TEST_F(DockerOps, ASecretThatCannotTravelRunsNothing) {
  const ExecOptions opts{"", {}, {{"PGPASSWORD", "hun\nter2"}}};
  CommandOutput out =
      backend_.exec(bg_, kNoLimit, "task-manager-db", {"pg_dump"}, opts);
  EXPECT_THAT(out.error.message(), HasSubstr("PGPASSWORD"));
  EXPECT_THAT(out.error.message(), Not(HasSubstr("ter2")));
  EXPECT_THAT(runner_.calls(), IsEmpty());
}

// The secret line comes first so the prologue's read consumes it, and the reader's text follows
// for the command. Indices 4 and 5 are "exec" and "-i" after "docker compose -p kv".
TEST_F(DockerOps, WritePipeFeedsSecretsThenTheInput) {
  TextSource input("CREATE (n);\n");
  CommandWait wait =
      backend_.execWritePipe(bg_, "database", {"cypher-shell"},
                             {"", {}, {{"NEO4J_PASSWORD", "pw"}}}, input);
  ASSERT_TRUE(wait.error.ok());
  EXPECT_TRUE(wait.wait().ok());
  Call call = onlyCall();
  EXPECT_EQ(call.method, "runCommandPipeContext");
  EXPECT_EQ(call.input, "pw\nCREATE (n);\n");
  EXPECT_EQ(call.argv[4], "exec");
  EXPECT_EQ(call.argv[5], "-i");
}

}  // namespace docker_backend_ops_test
}  // namespace korvalen
