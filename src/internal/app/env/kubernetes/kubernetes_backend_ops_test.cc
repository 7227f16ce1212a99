// Argument vectors, executor variants and limits of the Kubernetes
// backend's operations, against a scripted kubectl.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include <algorithm>

#include "core/context.h"
#include "core/io.h"
#include "core/read_to_end.h"
#include "env/kubernetes/kubernetes_backend.h"
#include "support/scripted_runner.h"

namespace korvalen {
namespace kubernetes_backend_ops_test {

using namespace std::chrono_literals;
using testing::Call;
using ::testing::ElementsAre;
using testing::exitsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testing::Reply;
using testing::ScriptedRunner;

// This is the same one-name-per-line query the backend sends for pod lookups.
const std::string kNameQuery =
    R"(jsonpath={range .items[*]}{.metadata.name}{"\n"}{end})";

// Builds the full argv of a labelled pod lookup in namespace kv, with kubectl first as the runner
// records it.
std::vector<std::string> selectorQuery(const std::string& selector) {
  return {"kubectl", "get",    "pods", "-n",      "kv",
          "-l",      selector, "-o",   kNameQuery};
}

// 2026-03-14T09:30:05Z, the start of a log window.
constexpr std::chrono::sys_seconds kWindowStart{
    std::chrono::sys_days(std::chrono::year(2026) / 3 / 14) +
    std::chrono::hours(9) + std::chrono::minutes(30) + std::chrono::seconds(5)};

// A backend for the configured namespace "kv" whose detection calls are
// forgotten; every service has one pod "<service>-0" under the first
// selector.
class KubernetesOps : public ::testing::Test {
 protected:
  // Detection runs here. The namespace and the replies detection asks for are set before detect(),
  // and only afterwards come the general "ok" reply and one "<service>-0" pod per service.
  KubernetesOps() : backend_(config_, runner_) {
    config_.k8sNamespace = "kv";
    runner_.on({"kubectl", "version", "--client"}, Reply{});
    runner_.onPrefix({"kubectl", "get", "pods", "-n", "kv", "-l",
                      "app.kubernetes.io/name=korvalen"},
                     Reply{});
    EXPECT_TRUE(backend_.detect().ok());
    runner_.onPrefix({"kubectl"}, Reply{"ok"});
    for (const char* service : {"database", "cache", "task-worker"}) {
      runner_.on(
          selectorQuery(std::string("app.kubernetes.io/component=") + service),
          Reply{std::string(service) + "-0\n"});
    }
    // Clearing the log leaves each test with only the calls its own operations make.
    runner_.clearCalls();
  }

  // The calls after the pod lookup of the operation.
  std::vector<Call> callsAfterLookup() {
    std::vector<Call> calls = runner_.calls();
    std::vector<Call> rest;
    for (const Call& call : calls) {
      // argv[0] is "kubectl", so argv[1] == "get" marks every lookup, primary-label queries
      // included. The size check keeps argv[1] in range.
      if (call.argv.size() > 2 && call.argv[1] == "get") continue;
      rest.push_back(call);
    }
    return rest;
  }

  Configuration config_;
  ScriptedRunner runner_;
  // Members are built in declaration order, so backend_ must come after config_ and runner_, which
  // its initializer hands to it.
  KubernetesBackend backend_;
  const Context bg_ = Context::background();
};

// method names the runner entry point the call must go through, argv is the full command line with
// kubectl first, and limit is the limit that call must carry.
struct OperationCase {
  const char* name;
  std::function<void(KubernetesBackend&, const Context&)> run;
  const char* method;
  std::vector<std::string> argv;
  std::optional<Duration> limit;
};

TEST_F(KubernetesOps, ArgumentVectorsExecutorsAndLimits) {
  const ExecOptions opts{"neo4j", {{"B", "2"}, {"A", "x y"}}, {}};
  const Replica replica{"database", "db-0", "neo4j", false};
  const OperationCase cases[] = {
      {"exec with user and environment",
       [&](KubernetesBackend& b, auto& ctx) {
         // The user wraps the command in su - <user> -s /bin/sh -c with a single script. The
         // environment given as B then A comes out as A then B, and the value containing a space
         // is single-quoted.
         consumeError(b.exec(ctx, kNoLimit, "database",
                             {"cypher-shell", "-a", "x"}, opts));
       },
       "runCommandContext",
       {"kubectl", "exec", "-n", "kv", "database-0", "--", "su", "-", "neo4j",
        "-s", "/bin/sh", "-c", "env 'A=x y' B=2 cypher-shell -a x"},
       kNoLimit},
      {"exec without options",
       [](KubernetesBackend& b, auto& ctx) {
         // Without options the command words follow "--" unchanged, and the 42 s reaches the exec
         // as given.
         consumeError(b.exec(ctx, 42s, "cache", {"redis-cli", "info"}));
       },
       "runCommandContext",
       {"kubectl", "exec", "-n", "kv", "cache-0", "--", "redis-cli", "info"},
       42s},
      {"execSeparate",
       [](KubernetesBackend& b, auto& ctx) {
         // An empty user means no su wrapper, yet the environment still puts env A=1 before the
         // command.
         consumeError(b.execSeparate(ctx, 7s, "cache", {"redis-cli"},
                                     {"", {{"A", "1"}}, {}}));
       },
       "runCommandSeparateContext",
       {"kubectl", "exec", "-n", "kv", "cache-0", "--", "env", "A=1",
        "redis-cli"},
       7s},
      {"execStream",
       [](KubernetesBackend& b, auto& ctx) {
         // Streaming operations take no limit argument, so the runner records kNoLimit.
         consumeError(
             b.execStream(ctx, "task-worker", {"python", "-u", "/tmp/s.py"}));
       },
       "runCommandWithStreamContext",
       {"kubectl", "exec", "-n", "kv", "task-worker-0", "--", "python", "-u",
        "/tmp/s.py"},
       kNoLimit},
      {"execStreamPipe",
       [](KubernetesBackend& b, auto& ctx) {
         consumeError(b.execStreamPipe(ctx, "database", {"cat", "/x"}));
       },
       "runCommandPipeContext",
       {"kubectl", "exec", "-n", "kv", "database-0", "--", "cat", "/x"},
       kNoLimit},
      {"execReplica",
       [&](KubernetesBackend& b, auto& ctx) {
         // -c <container> appears only for replicas, and the replica's pod is used as it stands
         // with no lookup.
         consumeError(b.execReplica(ctx, 5s, replica, {"ls", "/logs"}));
       },
       "runCommandContext",
       {"kubectl", "exec", "-n", "kv", "db-0", "-c", "neo4j", "--", "ls",
        "/logs"},
       5s},
      {"execReplicaSeparate",
       [&](KubernetesBackend& b, auto& ctx) {
         consumeError(b.execReplicaSeparate(ctx, 5s, replica, {"ls"}));
       },
       "runCommandSeparateContext",
       {"kubectl", "exec", "-n", "kv", "db-0", "-c", "neo4j", "--", "ls"},
       5s},
      {"copyTo",
       [](KubernetesBackend& b, auto& ctx) {
         consumeError(
             b.copyTo(ctx, 300s, "task-worker", "/tmp/a.py", "/tmp/b.py"));
       },
       "runCommandContext",
       {"kubectl", "cp", "/tmp/a.py", "kv/task-worker-0:/tmp/b.py"},
       300s},
      {"copyFrom",
       [](KubernetesBackend& b, auto& ctx) {
         consumeError(
             b.copyFrom(ctx, kNoLimit, "database", "/logs", "/tmp/out"));
       },
       "runCommandContext",
       {"kubectl", "cp", "kv/database-0:/logs", "/tmp/out"},
       kNoLimit},
      {"replicaLogs",
       [&](KubernetesBackend& b, auto& ctx) {
         // Logs go through the pipe runner with 300 s. The tail is always written, here
         // --tail=100000, and neither --since-time nor --previous appears unless asked for.
         consumeError(b.replicaLogs(ctx, replica, 100000, false, std::nullopt));
       },
       "runCommandPipeContext",
       {"kubectl", "logs", "-n", "kv", "db-0", "-c", "neo4j", "--tail=100000"},
       300s},
      {"replicaLogs of the previous instance, tail 0",
       [&](KubernetesBackend& b, auto& ctx) {
         // A tail of 0 is still passed as --tail=0 rather than dropped, and previous adds
         // --previous last.
         consumeError(b.replicaLogs(ctx, replica, 0, true, std::nullopt));
       },
       "runCommandPipeContext",
       {"kubectl", "logs", "-n", "kv", "db-0", "-c", "neo4j", "--tail=0",
        "--previous"},
       300s},
      {"replicaLogs of the previous instance since a point in time",
       [&](KubernetesBackend& b, auto& ctx) {
         // A start point is written as a UTC timestamp in --since-time, between --tail and
         // --previous.
         consumeError(b.replicaLogs(ctx, replica, 50, true, kWindowStart));
       },
       "runCommandPipeContext",
       {"kubectl", "logs", "-n", "kv", "db-0", "-c", "neo4j", "--tail=50",
        "--since-time=2026-03-14T09:30:05Z", "--previous"},
       300s},
      {"metrics",
       [](KubernetesBackend& b, auto& ctx) { consumeError(b.metrics(ctx)); },
       "runCommandContext",
       {"kubectl", "top", "pods", "-n", "kv"},
       60s},
  };
  // Each case starts from a cleared log, so every lookup it runs is recorded and then filtered
  // out. Exactly one other call must remain.
  for (const OperationCase& c : cases) {
    runner_.clearCalls();
    c.run(backend_, bg_);
    std::vector<Call> calls = callsAfterLookup();
    ASSERT_EQ(calls.size(), 1u) << c.name;
    EXPECT_EQ(calls[0].method, c.method) << c.name;
    EXPECT_EQ(calls[0].argv, c.argv) << c.name;
    EXPECT_EQ(calls[0].limit, c.limit) << c.name;
    // No case passes secrets, so none of these calls carries standard input.
    EXPECT_FALSE(calls[0].input.has_value()) << c.name;
  }
}

// Every operation hands the caller's context to each of its commands, the
// pod and workload lookups included, so that cancelling the run kills them.
TEST_F(KubernetesOps, EveryOperationRunsUnderTheCallersContext) {
  const struct {
    const char* name;
    std::function<void(KubernetesBackend&, const Context&)> run;
  } cases[] = {
      {"exec",
       [](KubernetesBackend& b, const Context& ctx) {
         consumeError(b.exec(ctx, kNoLimit, "cache", {"true"}));
       }},
      {"execStream",
       [](KubernetesBackend& b, const Context& ctx) {
         consumeError(b.execStream(ctx, "cache", {"true"}));
       }},
      {"copyTo",
       [](KubernetesBackend& b, const Context& ctx) {
         consumeError(b.copyTo(ctx, kNoLimit, "cache", "/a", "/b"));
       }},
      {"start",
       [](KubernetesBackend& b, const Context& ctx) {
         consumeError(b.start(ctx, kNoLimit, {"cache"}));
       }},
      {"stop",
       [](KubernetesBackend& b, const Context& ctx) {
         consumeError(b.stop(ctx, {"cache"}));
       }},
      {"isRunning",
       [](KubernetesBackend& b, const Context& ctx) {
         consumeError(b.isRunning(ctx, "cache"));
       }},
      {"serviceReplicas",
       [](KubernetesBackend& b, const Context& ctx) {
         consumeError(b.serviceReplicas(ctx, "cache"));
       }},
      {"metrics", [](KubernetesBackend& b,
                     const Context& ctx) { consumeError(b.metrics(ctx)); }},
      {"helmRelease",
       [](KubernetesBackend& b, const Context& ctx) {
         consumeError(b.helmRelease(ctx));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh cancellable context per case keeps one case's cancellation from reaching the next.
    auto run = withCancel(Context::background());
    runner_.clearCalls();
    c.run(backend_, run.context);
    std::vector<Call> calls = runner_.calls();
    ASSERT_FALSE(calls.empty());
    // Cancelling only after the operation returns lets the commands run under a live context.
    // Afterwards every recorded context must report done, which a command given its own background
    // context would fail.
    run.cancel();
    for (const Call& call : calls) {
      ASSERT_TRUE(call.context.has_value()) << call.text();
      EXPECT_TRUE(call.context->done()) << call.text();
    }
  }
}

TEST_F(KubernetesOps, HelmQuery) {
  // For each Deployment and StatefulSet the jsonpath prints the chart label and the release-name
  // annotation, joined by a tab. The dots inside those keys are escaped so jsonpath does not take
  // them as path steps.
  const std::vector<std::string> query{
      "kubectl",
      "get",
      "deployments,statefulsets",
      "-n",
      "kv",
      "-o",
      R"(jsonpath={range .items[*]}{.metadata.labels.helm\.sh/chart}{"\t"}{.metadata.annotations.meta\.helm\.sh/release-name}{"\n"}{end})"};
  // The first line has both fields empty and is passed over. The second supplies the release, its
  // chart label split into the name and version the expectations show.
  runner_.on(query, Reply{"\t\nkorvalen-enterprise-1.4.2\tprod\n"});
  Expected<std::optional<HelmRelease>> release = backend_.helmRelease(bg_);
  ASSERT_TRUE(release.ok()) << release.error().message();
  ASSERT_TRUE(release->has_value());
  EXPECT_EQ((*release)->chart, "korvalen-enterprise");
  EXPECT_EQ((*release)->chartVersion, "1.4.2");
  EXPECT_EQ((*release)->releaseName, "prod");
  EXPECT_EQ(runner_.calls().back().method, "runCommandContext");
  EXPECT_EQ(runner_.calls().back().limit, Duration(60s));

  // Empty output means no release, reported as an empty optional rather than an error.
  runner_.on(query, Reply{""});
  ASSERT_TRUE(backend_.helmRelease(bg_).ok());
  EXPECT_FALSE(backend_.helmRelease(bg_)->has_value()) << "no chart, no error";

  // A failing query's message names the namespace and the exit status, and leaves out the stderr
  // text.
  runner_.on(query, exitsWith(1, "forbidden"));
  EXPECT_EQ(backend_.helmRelease(bg_).error().message(),
            "failed to read Helm metadata from namespace kv: exit status 1");
}

TEST_F(KubernetesOps, LookupsUseTheLimitsOfTheirOperation) {
  // cache has one pod under its first selector, so exactly two calls are made: the lookup and the
  // exec. The lookup takes the exec's 42 s.
  consumeError(backend_.exec(bg_, 42s, "cache", {"true"}));
  std::vector<Call> calls = runner_.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].argv, selectorQuery("app.kubernetes.io/component=cache"));
  EXPECT_EQ(calls[0].method, "runCommandContext");
  EXPECT_EQ(calls[0].limit, Duration(42s));

  // A copy's lookup is bounded by 60 s whatever the copy's own limit.
  KubernetesBackend fresh(config_, runner_);
  ASSERT_TRUE(fresh.detect().ok());
  runner_.clearCalls();
  consumeError(fresh.copyFrom(bg_, 900s, "database", "/a", "/b"));
  calls = runner_.calls();
  ASSERT_EQ(calls.size(), 2u);
  // The copy's 900 s goes to the cp call, while its lookup is held to 60 s.
  EXPECT_EQ(calls[0].limit, Duration(60s));
  EXPECT_EQ(calls[1].limit, Duration(900s));

  // Without a limit, neither has its lookup.
  runner_.clearCalls();
  // Only the first recorded call, the lookup, is checked; with kNoLimit it runs unbounded.
  consumeError(fresh.exec(bg_, kNoLimit, "task-worker", {"true"}));
  EXPECT_EQ(runner_.calls().front().limit, kNoLimit);
  runner_.clearCalls();
  // An unbounded copy's lookup is unbounded too, rather than taking the 60 s of a bounded one.
  consumeError(fresh.copyFrom(bg_, kNoLimit, "cache", "/a", "/b"));
  calls = runner_.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].argv, selectorQuery("app.kubernetes.io/component=cache"));
  EXPECT_EQ(calls[0].limit, kNoLimit);
}

TEST_F(KubernetesOps, AFailedLookupRunsNoExecAndNoCopy) {
  // Every pod query now returns nothing: each selector finds no pods and no name contains "ghost".
  // Each operation must report the lookup's error word for word.
  runner_.onPrefix({"kubectl", "get", "pods"}, Reply{""});
  const std::string expected =
      "no pods found for service ghost in namespace kv";
  EXPECT_EQ(backend_.exec(bg_, kNoLimit, "ghost", {"true"}).error.message(),
            expected);
  EXPECT_EQ(backend_.execStreamPipe(bg_, "ghost", {"true"}).error.message(),
            expected);
  EXPECT_EQ(backend_.copyTo(bg_, kNoLimit, "ghost", "/a", "/b").message(),
            expected);
  EXPECT_EQ(backend_.copyFrom(bg_, 5s, "ghost", "/a", "/b").message(),
            expected);
  // Finding neither " exec " nor " cp " in any call text shows that the lookups were the only
  // commands run.
  for (const std::string& call : runner_.callTexts()) {
    EXPECT_THAT(call, Not(HasSubstr(" exec "))) << call;
    EXPECT_THAT(call, Not(HasSubstr(" cp "))) << call;
  }
}

TEST_F(KubernetesOps, SecretsGoToStandardInputOfExecI) {
  // A secret with no user and no environment makes the command run through sh -c, with the value
  // read from standard input.
  const ExecOptions options{"", {}, {{"PGPASSWORD", "hunter2"}}};
  consumeError(backend_.exec(bg_, kNoLimit, "database", {"pg_dump", "prefect"},
                             options));
  std::vector<Call> calls = callsAfterLookup();
  ASSERT_EQ(calls.size(), 1u);
  // The script is not checked. After it, "sh" fills $0 so the command words become the positional
  // parameters, and -i sits right after exec so the input reaches the container.
  EXPECT_THAT(
      calls[0].argv,
      ElementsAre("kubectl", "exec", "-i", "-n", "kv", "database-0", "--", "sh",
                  "-c", ::testing::_, "sh", "pg_dump", "prefect"));
  // The secret value arrives as one line on standard input and must appear in no argument.
  EXPECT_EQ(calls[0].input, std::string("hunter2\n"));
  for (const std::string& arg : calls[0].argv) {
    EXPECT_THAT(arg, Not(HasSubstr("hunter2")));
  }
}

// A reader that yields fixed text.
class TextSource final : public Reader {
 public:
  explicit TextSource(std::string text) : text_(std::move(text)) {}
  // read copies at most size bytes from the current offset and returns 0 once the text is used up.
  // offset_ never passes text_.size(), so the subtraction cannot wrap.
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

TEST_F(KubernetesOps, WritePipeFeedsTheSecretsThenTheInput) {
  TextSource input("payload");
  CommandWait wait = backend_.execWritePipe(
      bg_, "database", {"psql"}, ExecOptions{"", {}, {{"PGPASSWORD", "pw"}}},
      input);
  ASSERT_TRUE(wait.error.ok()) << wait.error.message();
  EXPECT_TRUE(wait.wait().ok());
  std::vector<Call> calls = callsAfterLookup();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].method, "runCommandPipeContext");
  EXPECT_EQ(calls[0].argv[2], "-i");
  // Standard input holds the secret line first, then the reader's text as it is, with no newline
  // added after it.
  EXPECT_EQ(calls[0].input, std::string("pw\npayload"));
}

TEST_F(KubernetesOps, MetricsFailures) {
  // When kubectl writes to stderr, the message appends it after the exit status; with no stderr
  // the message ends at the status.
  runner_.on({"kubectl", "top", "pods", "-n", "kv"},
             exitsWith(1, "error: Metrics API not available"));
  EXPECT_EQ(backend_.metrics(bg_).error().message(),
            "kubectl top pods failed: exit status 1: error: Metrics API not "
            "available");
  runner_.on({"kubectl", "top", "pods", "-n", "kv"}, exitsWith(1));
  EXPECT_EQ(backend_.metrics(bg_).error().message(),
            "kubectl top pods failed: exit status 1");
  runner_.on({"kubectl", "top", "pods", "-n", "kv"},
             Reply{"NAME   CPU(cores)   MEMORY(bytes)\ndb-0   3m   120Mi"});
  // On success kubectl's output is returned unchanged, header row and spacing included.
  EXPECT_EQ(backend_.metrics(bg_).value(),
            "NAME   CPU(cores)   MEMORY(bytes)\ndb-0   3m   120Mi");
}

// The run argv for the image and pod name passed below. --attach and --rm stream the pod's output
// and remove the pod afterwards, and --restart=Never keeps it a single pod.
const std::vector<std::string> kBenchmarkRun{
    "kubectl",
    "run",
    "korvalen-benchmark-x",
    "-n",
    "kv",
    "--image=reg.example/tavrune/bench",
    "--image-pull-policy=Always",
    "--restart=Never",
    "--attach",
    "--rm",
    "--quiet",
    "--pod-running-timeout=5m"};
// --ignore-not-found keeps the delete from failing when --rm has already removed the pod.
const std::vector<std::string> kBenchmarkCleanup{"kubectl",
                                                 "delete",
                                                 "pod",
                                                 "korvalen-benchmark-x",
                                                 "-n",
                                                 "kv",
                                                 "--ignore-not-found=true",
                                                 "--now"};

TEST_F(KubernetesOps, BenchmarkPodRunsAndIsAlwaysDeleted) {
  const struct {
    const char* name;
    Reply run;
    Reply cleanup;
    const char* error;  // empty: success with "report"
  } cases[] = {
      {"success", Reply{"report"}, Reply{}, ""},
      {"success although the clean-up fails", Reply{"report"}, exitsWith(1),
       ""},
      {"failure with output names its error line",
       exitsWith(1, "pulling\nError: ImagePullBackOff\npod deleted"), Reply{},
       "kubectl run failed: exit status 1: Error: ImagePullBackOff"},
      {"failure without output", exitsWith(1), Reply{},
       "kubectl run failed: exit status 1"},
  };
  for (const auto& c : cases) {
    // Both replies are registered anew for each case before the log is cleared.
    runner_.on(kBenchmarkRun, c.run);
    runner_.on(kBenchmarkCleanup, c.cleanup);
    runner_.clearCalls();
    Expected<std::string> report = backend_.runBenchmark(
        bg_, "reg.example/tavrune/bench", "korvalen-benchmark-x");
    if (*c.error == '\0') {
      ASSERT_TRUE(report.ok()) << c.name << report.error().message();
      EXPECT_EQ(*report, "report") << c.name;
    } else {
      // In the failure case with output, only the "Error:" line of the three output lines reaches
      // the message.
      ASSERT_FALSE(report.ok()) << c.name;
      EXPECT_EQ(report.error().message(), c.error) << c.name;
    }
    // Every case makes exactly two calls, success or failure: the run with 600 s, then the delete
    // with 60 s. A failed delete does not turn success into an error.
    std::vector<Call> calls = runner_.calls();
    ASSERT_EQ(calls.size(), 2u) << c.name;
    EXPECT_EQ(calls[0].argv, kBenchmarkRun);
    EXPECT_EQ(calls[0].limit, Duration(600s));
    EXPECT_EQ(calls[1].argv, kBenchmarkCleanup);
    EXPECT_EQ(calls[1].limit, Duration(60s));
  }
}

TEST_F(KubernetesOps, TheCleanupRunsEvenAfterTheRunWasCancelled) {
  // The context is cancelled before runBenchmark starts, yet the last call must still be the
  // delete, so the clean-up does not wait on a live caller context.
  ContextAndCancel run = withCancel(Context::background());
  run.cancel();
  consumeError(
      backend_.runBenchmark(run.context, "img", "korvalen-benchmark-y"));
  std::vector<Call> calls = runner_.calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().argv[1], "delete");
}

}  // namespace kubernetes_backend_ops_test
}  // namespace korvalen
