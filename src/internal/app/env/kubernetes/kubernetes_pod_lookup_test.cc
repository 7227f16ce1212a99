// Which pods stand for a service: selectors, primaries, name fallbacks,
// replicas and phases, against a scripted kubectl.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "env/kubernetes/kubernetes_backend.h"
#include "support/scripted_runner.h"

namespace korvalen {
namespace kubernetes_pod_lookup_test {

using namespace std::chrono_literals;
using testing::Call;
using ::testing::ElementsAre;
using testing::exitsWith;
using ::testing::IsEmpty;
using testing::Reply;
using testing::ScriptedRunner;

// Must match the backend's name query word for word, since the scripted runner matches whole
// argument vectors.
const std::string kNames =
    R"(jsonpath={range .items[*]}{.metadata.name}{"\n"}{end})";
// Reads one pod's instance role label; the escaped dot keeps cnpg.io/instanceRole as a single
// label key.
const std::string kCnpg =
    R"(jsonpath={.metadata.labels.cnpg\.io/instanceRole})";
const std::string kRole = "jsonpath={.metadata.labels.role}";
// Eight tab-separated fields per container, one line each; statusLine below fills only the first
// two.
const std::string kStatuses =
    R"(jsonpath={range .status.containerStatuses[*]}{.name}{"\t"}{.restartCount}{"\t"}{.ready}{"\t"}{.state.running.startedAt}{"\t"}{.state.waiting.reason}{"\t"}{.state.terminated.reason}{"\t"}{.lastState.terminated.reason}{"\t"}{.lastState.terminated.exitCode}{"\n"}{end})";

// A container status line with the name and restart count only.
std::string statusLine(std::string_view name, int restarts) {
  // Seven tabs give the eight fields, so ("server", 3) yields "server\t3\t\t\t\t\t\t\n" with ready
  // and every state field empty.
  return std::string(name) + "\t" + std::to_string(restarts) + "\t\t\t\t\t\t\n";
}

// Only restarts is set, which is all a statusLine line carries.
ReplicaStatus restartedTimes(int restarts) {
  ReplicaStatus status;
  status.restarts = restarts;
  return status;
}

// Argument vectors exactly as the scripted runner sees them, in namespace kv.
std::vector<std::string> bySelector(const std::string& selector,
                                    const std::string& query = kNames) {
  return {"kubectl", "get", "pods", "-n", "kv", "-l", selector, "-o", query};
}
std::vector<std::string> allPods(const std::string& query = kNames) {
  return {"kubectl", "get", "pods", "-n", "kv", "-o", query};
}
std::vector<std::string> podLabel(const std::string& pod,
                                  const std::string& query) {
  return {"kubectl", "get", "pod", pod, "-n", "kv", "-o", query};
}

class PodLookup : public ::testing::Test {
 protected:
  // detect() must succeed before any lookup, and it needs the version probe and the labelled pod
  // query answered, so both are scripted before it runs.
  PodLookup() : backend_(config_, runner_) {
    config_.k8sNamespace = "kv";
    runner_.on({"kubectl", "version", "--client"}, Reply{});
    runner_.onPrefix({"kubectl", "get", "pods", "-n", "kv", "-l",
                      "app.kubernetes.io/name=korvalen"},
                     Reply{});
    EXPECT_TRUE(backend_.detect().ok());
    // Unless a test says otherwise: nothing matches, and pods carry no
    // primary label.
    runner_.onPrefix({"kubectl", "get"}, Reply{""});
    runner_.onPrefix({"kubectl", "exec"}, Reply{"ok"});
    // Drops the calls made by detect, so each test sees only its own.
    runner_.clearCalls();
  }

  // The pod the exec went to.
  std::string execPod(const std::string& service) {
    CommandOutput out =
        backend_.exec(Context::background(), kNoLimit, service, {"true"});
    EXPECT_TRUE(out.error.ok()) << out.error.message();
    for (const Call& call : runner_.calls()) {
      // In "kubectl exec -n kv POD -- ..." the pod sits at index 4; an empty result means no exec
      // ran.
      if (call.argv[1] == "exec") return call.argv[4];
    }
    return "";
  }

  Configuration config_;
  ScriptedRunner runner_;
  KubernetesBackend backend_;
};

TEST_F(PodLookup, SelectorsAreTriedInOrderAndFailuresSkipped) {
  // The first selector fails and is skipped, not reported. With only one pod found no role label
  // is read, so exactly three calls run.
  runner_.on(bySelector("app.kubernetes.io/component=cache"),
             exitsWith(1, "error: couldn't get resource list"));
  runner_.on(bySelector("app=cache"), Reply{"redis-0\n"});
  EXPECT_EQ(execPod("cache"), "redis-0");
  EXPECT_THAT(runner_.callTexts(),
              ElementsAre(::testing::HasSubstr("component=cache"),
                          ::testing::HasSubstr("app=cache"),
                          ::testing::HasSubstr("exec -n kv redis-0 -- true")));
}

TEST_F(PodLookup, PrimaryAmongSeveralPods) {
  const auto selector =
      bySelector("app.kubernetes.io/component=task-manager-db");
  // pg-1 answers replica on the CNPG label and gets the empty default for its role label, so pg-2
  // is checked and chosen.
  runner_.on(selector, Reply{"pg-1\npg-2\n"});
  runner_.on(podLabel("pg-2", kCnpg), Reply{"primary"});
  runner_.on(podLabel("pg-1", kCnpg), Reply{"replica"});
  EXPECT_EQ(execPod("task-manager-db"), "pg-2");
  // Checked pod by pod: both labels of pg-1, then pg-2.
  std::vector<std::string> calls = runner_.callTexts();
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ(calls[1], "kubectl get pod pg-1 -n kv -o " + kCnpg);
  EXPECT_EQ(calls[2], "kubectl get pod pg-1 -n kv -o " + kRole);
  EXPECT_EQ(calls[3], "kubectl get pod pg-2 -n kv -o " + kCnpg);
}

TEST_F(PodLookup, AnEarlierRoleLabelWinsOverALaterCnpgLabel) {
  runner_.on(bySelector("app.kubernetes.io/component=task-manager-db"),
             Reply{"pg-1\npg-2\n"});
  // pg-1's role label says primary, so the search stops before pg-2's CNPG label is read.
  runner_.on(podLabel("pg-1", kRole), Reply{"primary"});
  runner_.on(podLabel("pg-2", kCnpg), Reply{"primary"});
  EXPECT_EQ(execPod("task-manager-db"), "pg-1");
}

TEST_F(PodLookup, WithoutAPrimaryTheFirstListedPodAndFailedQueriesAreNo) {
  runner_.on(bySelector("app.kubernetes.io/component=task-manager-db"),
             Reply{"pg-1\npg-2\n"});
  // A failing label query counts as no primary even though its output says primary; with no
  // primary found, pg-1, the first listed, is used.
  runner_.on(podLabel("pg-2", kCnpg), exitsWith(1, "primary"));
  EXPECT_EQ(execPod("task-manager-db"), "pg-1");
}

TEST_F(PodLookup, NameFallbackTakesTheFirstMatchWithoutPrimaryTest) {
  // No selector finds anything, so the all-pods listing is searched by substring. The first of the
  // two task-worker pods wins, and no per-pod label query runs.
  runner_.on(allPods(), Reply{"korvalen-server-5d8-xyz12\n"
                              "korvalen-task-worker-7c9f-abcde\n"
                              "korvalen-task-worker-7c9f-fghij\n"});
  EXPECT_EQ(execPod("task-worker"), "korvalen-task-worker-7c9f-abcde");
  for (const std::string& call : runner_.callTexts()) {
    EXPECT_EQ(call.find("get pod "), std::string::npos) << call;
  }
}

TEST_F(PodLookup, NoPodAtAllAndAFailedFallback) {
  // With every query empty, the error names the service and the namespace.
  CommandOutput none =
      backend_.exec(Context::background(), kNoLimit, "ghost", {"true"});
  EXPECT_EQ(none.error.message(),
            "no pods found for service ghost in namespace kv");
  // A failing listing is returned as is, not wrapped into the no-pods message.
  runner_.on(allPods(), exitsWith(1, "Unable to connect to the server"));
  CommandOutput failed =
      backend_.exec(Context::background(), kNoLimit, "ghost", {"true"});
  EXPECT_EQ(failed.error.message(), "exit status 1") << "returned unchanged";
}

TEST_F(PodLookup, TheCacheKeepsOneLookupPerServiceUntilScaling) {
  // A reply without a trailing newline still yields one pod.
  runner_.on(bySelector("app.kubernetes.io/component=cache"), Reply{"redis-0"});
  EXPECT_EQ(execPod("cache"), "redis-0");
  runner_.clearCalls();
  consumeError(
      backend_.exec(Context::background(), kNoLimit, "cache", {"true"}));
  // A different time limit still uses the cached pod.
  consumeError(backend_.exec(Context::background(), 5s, "cache", {"true"}));
  EXPECT_EQ(runner_.calls().size(), 2u) << "two execs and no lookup";

  // Scaling nothing keeps the cache; scaling a service empties it.
  EXPECT_TRUE(backend_.scaleServices(Context::background(), {}, 0).ok());
  runner_.clearCalls();
  consumeError(
      backend_.exec(Context::background(), kNoLimit, "cache", {"true"}));
  EXPECT_EQ(runner_.calls().size(), 1u);

  // The deployment is found through its label, so scaling needs neither the JSON list nor the name
  // fallbacks.
  runner_.on({"kubectl", "get", "deployment", "-n", "kv", "-l",
              "app.kubernetes.io/component=cache", "-o", kNames},
             Reply{"kv-cache"});
  runner_.onPrefix({"kubectl", "scale"}, Reply{"scaled"});
  ASSERT_TRUE(backend_.scaleServices(Context::background(), {"cache"}, 0).ok());
  runner_.clearCalls();
  consumeError(
      backend_.exec(Context::background(), kNoLimit, "cache", {"true"}));
  // One selector lookup plus the exec.
  EXPECT_EQ(runner_.calls().size(), 2u) << "looked up again";
}

TEST_F(PodLookup, ServiceReplicasSortedByPodThenContainer) {
  // Listed b before a; the result comes back sorted by pod name, then by container name.
  runner_.on(bySelector("app.kubernetes.io/component=korvalen-server"),
             Reply{"srv-b\nsrv-a\n"});
  runner_.on(podLabel("srv-b", kStatuses), Reply{statusLine("server", 0)});
  runner_.on(podLabel("srv-a", kStatuses),
             Reply{statusLine("server", 3) + statusLine("log-shipper", 0)});
  Expected<std::vector<Replica>> replicas =
      backend_.serviceReplicas(Context::background(), "korvalen-server");
  ASSERT_TRUE(replicas.ok()) << replicas.error().message();
  // srv-a's containers sort log-shipper before server, and srv-b comes after both.
  EXPECT_THAT(*replicas,
              ElementsAre(Replica{"korvalen-server", "srv-a", "log-shipper",
                                  false, restartedTimes(0)},
                          Replica{"korvalen-server", "srv-a", "server", true,
                                  restartedTimes(3)},
                          Replica{"korvalen-server", "srv-b", "server", false,
                                  restartedTimes(0)}));
  // Every call, the listing and the status reads alike, goes through runCommandContext with a 60
  // second limit, though serviceReplicas takes no limit.
  for (const Call& call : runner_.calls()) {
    EXPECT_EQ(call.method, "runCommandContext") << call.text();
    EXPECT_EQ(call.limit, Duration(60s)) << call.text();
  }
}

TEST_F(PodLookup, ServiceReplicasOutcomes) {
  // With no pods at all serviceReplicas returns an empty list, while exec fails.
  Expected<std::vector<Replica>> none =
      backend_.serviceReplicas(Context::background(), "ghost");
  ASSERT_TRUE(none.ok()) << none.error().message();
  EXPECT_THAT(*none, IsEmpty()) << "a service without pods";

  runner_.on(allPods(), Reply{"ghost-0"});
  runner_.on(podLabel("ghost-0", kStatuses), Reply{""});
  EXPECT_THAT(backend_.serviceReplicas(Context::background(), "ghost").value(),
              IsEmpty())
      << "a pod without container statuses";

  // A line without tabs lacks the eight fields and is reported together with the pod name.
  runner_.on(podLabel("ghost-0", kStatuses), Reply{"a 1 b"});
  EXPECT_EQ(backend_.serviceReplicas(Context::background(), "ghost")
                .error()
                .message(),
            "unexpected container status line \"a 1 b\" for pod ghost-0");

  // A failing status read is wrapped with the pod name; the failing listing below is wrapped
  // twice, once by the listing and once by the enumeration.
  runner_.on(podLabel("ghost-0", kStatuses), exitsWith(1));
  EXPECT_EQ(backend_.serviceReplicas(Context::background(), "ghost")
                .error()
                .message(),
            "failed to read container statuses for pod ghost-0: exit status 1");

  runner_.on(allPods(), exitsWith(1));
  EXPECT_EQ(backend_.serviceReplicas(Context::background(), "ghost")
                .error()
                .message(),
            "failed to enumerate ghost pods: failed to list pods in namespace "
            "kv: exit status 1");
}

// A pod or container name goes back into kubectl's argument vector, where
// one that starts with "-" would be an option: it is refused, and no
// command carries it.
TEST_F(PodLookup, NamesThatWouldBeReadAsOptionsAreRefused) {
  const char* refusedPod =
      "refusing pod name \"--kubeconfig=/tmp/x\" from kubectl: it would be "
      "read as an option";
  // The refused name comes before a valid one, and the lookup fails on it instead of skipping to
  // redis-0.
  runner_.on(bySelector("app.kubernetes.io/component=cache"),
             Reply{"--kubeconfig=/tmp/x\nredis-0\n"});
  EXPECT_EQ(backend_.exec(Context::background(), kNoLimit, "cache", {"true"})
                .error.message(),
            refusedPod);
  EXPECT_EQ(backend_.serviceReplicas(Context::background(), "cache")
                .error()
                .message(),
            std::string("failed to enumerate cache pods: ") + refusedPod);

  runner_.on(allPods(), Reply{"-ghost-0\n"});
  EXPECT_EQ(backend_.exec(Context::background(), kNoLimit, "ghost", {"true"})
                .error.message(),
            "refusing pod name \"-ghost-0\" from kubectl: it would be read "
            "as an option");

  runner_.on(allPods(), Reply{"ghost-0\n"});
  // Container names from the status lines are checked as well.
  runner_.on(podLabel("ghost-0", kStatuses), Reply{statusLine("-c", 0)});
  EXPECT_EQ(backend_.serviceReplicas(Context::background(), "ghost")
                .error()
                .message(),
            "refusing container name \"-c\" from kubectl: it would be read as "
            "an option");
  // Starting at index 2 skips "kubectl" and the verb; no later argument may carry either refused
  // name.
  for (const Call& call : runner_.calls()) {
    for (std::size_t i = 2; i < call.argv.size(); ++i) {
      EXPECT_FALSE(call.argv[i] == "-ghost-0" ||
                   call.argv[i] == "--kubeconfig=/tmp/x")
          << call.text();
    }
  }
}

TEST_F(PodLookup, AllPodsWrapsTheNoMatchSentinel) {
  // allPods wraps errNoPodsMatched, so isError still finds the sentinel beneath the message.
  Expected<std::vector<std::string>> pods =
      backend_.allPods(Context::background(), 5s, "ghost");
  ASSERT_FALSE(pods.ok());
  EXPECT_EQ(pods.error().message(),
            "no pods found for service ghost in namespace kv: no pods matched "
            "the service");
  EXPECT_TRUE(isError(pods.error(), errNoPodsMatched()));

  // Substring filter: "other" is dropped, and the last line needs no newline.
  runner_.on(allPods(), Reply{"a-ghost-1\nother\nb-ghost-2"});
  EXPECT_THAT(backend_.allPods(Context::background(), 5s, "ghost").value(),
              ElementsAre("a-ghost-1", "b-ghost-2"));
}

// One phase per pod for the selector path; the fallback uses kNamePhases so it can match names to
// the service.
const std::string kPhases =
    R"(jsonpath={range .items[*]}{.status.phase}{"\n"}{end})";
const std::string kNamePhases =
    R"(jsonpath={range .items[*]}{.metadata.name}{";"}{.status.phase}{"\n"}{end})";

TEST_F(PodLookup, RunningMeansAnyPodInPhaseRunning) {
  // Phases are compared without regard to case: "RUNNING" counts, and one running pod is enough.
  runner_.on(bySelector("app.kubernetes.io/component=cache", kPhases),
             Reply{"Pending\nRUNNING\n"});
  EXPECT_TRUE(backend_.isRunning(Context::background(), "cache").value());

  // Fallback lines are name;phase. kv-database-0 gives Succeeded, the line with a third field
  // gives nothing, and "other" does not contain "database".
  runner_.on(allPods(kNamePhases),
             Reply{"kv-database-0;Succeeded\nkv-database-1;Running;x\n"
                   "other;Running\n"});
  EXPECT_THAT(backend_.podStatuses(Context::background(), "database").value(),
              ElementsAre("Succeeded"));
  EXPECT_FALSE(backend_.isRunning(Context::background(), "database").value());
  // No pods gives false, not an error.
  EXPECT_FALSE(backend_.isRunning(Context::background(), "ghost").value())
      << "no pods";

  // A failing listing is returned as the error itself.
  runner_.on(allPods(kNamePhases), exitsWith(1));
  EXPECT_EQ(
      backend_.isRunning(Context::background(), "ghost").error().message(),
      "exit status 1");
}

}  // namespace kubernetes_pod_lookup_test
}  // namespace korvalen
