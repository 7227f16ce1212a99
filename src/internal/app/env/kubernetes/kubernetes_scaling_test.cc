// Workload lookup and scaling: how services are stopped and started.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "env/kubernetes/kubernetes_backend.h"
#include "support/scripted_runner.h"

namespace korvalen {
namespace kubernetes_scaling_test {

using ::testing::ElementsAre;
using testing::exitsWith;
using ::testing::IsEmpty;
using testing::Reply;
using testing::ScriptedRunner;

// Prints each item's metadata.name followed by a newline, so the name queries below answer with
// one workload per line.
const std::string kNames =
    R"(jsonpath={range .items[*]}{.metadata.name}{"\n"}{end})";

// The exact argument list for listing workloads of one kind in namespace kv that match one label
// selector; tests script replies for these lists.
std::vector<std::string> workloadsBySelector(const std::string& kind,
                                             const std::string& selector) {
  return {"kubectl", "get", kind, "-n", "kv", "-l", selector, "-o", kNames};
}
// Lists every workload of a kind as full JSON; the cases below use it when no selector query names
// a workload, to match labels and then names.
std::vector<std::string> workloadJson(const std::string& kind) {
  return {"kubectl", "get", kind, "-n", "kv", "-o", "json"};
}
// The plain name listing that the cases below use when the JSON listing exits non-zero or does not
// decode.
std::vector<std::string> workloadNames(const std::string& kind) {
  return {"kubectl", "get", kind, "-n", "kv", "-o", kNames};
}
// Reads one workload's spec.replicas; stop reads it so that start can later restore that count.
std::vector<std::string> replicas(const std::string& kind,
                                  const std::string& name) {
  return {"kubectl", "get", kind, name,
          "-n",      "kv",  "-o", "jsonpath={.spec.replicas}"};
}

class Scaling : public ::testing::Test {
 protected:
  // Members are built in declaration order, so config_ and runner_ exist before backend_ is built
  // from them; the namespace is set afterwards and detect() runs with it.
  Scaling() : backend_(config_, runner_) {
    config_.k8sNamespace = "kv";
    // Scripted before detect(), which must succeed: the client version check and the pod listing
    // under app.kubernetes.io/name=korvalen.
    runner_.on({"kubectl", "version", "--client"}, Reply{});
    runner_.onPrefix({"kubectl", "get", "pods", "-n", "kv", "-l",
                      "app.kubernetes.io/name=korvalen"},
                     Reply{});
    EXPECT_TRUE(backend_.detect().ok());
    // Catch-alls after detection: any other get prints nothing, so a lookup finds no workload
    // unless a test scripts one, and every scale succeeds.
    runner_.onPrefix({"kubectl", "get"}, Reply{""});
    runner_.onPrefix({"kubectl", "scale"}, Reply{"scaled"});
    // Drops detect()'s calls so each test sees only the commands it causes.
    runner_.clearCalls();
  }

  std::vector<std::string> scaleCalls() {
    std::vector<std::string> scales;
    // Keeps only the kubectl scale commands, in the order they ran; rfind at position 0 is a
    // prefix test.
    for (const std::string& call : runner_.callTexts()) {
      if (call.rfind("kubectl scale", 0) == 0) scales.push_back(call);
    }
    return scales;
  }

  Configuration config_;
  ScriptedRunner runner_;
  KubernetesBackend backend_;
};

TEST_F(Scaling, WorkloadLookupOrder) {
  struct Case {
    const char* name;
    std::function<void(ScriptedRunner&)> script;
    const char* kind;
    const char* workload;
  };
  // Each case scripts one answer on top of the empty catch-all and names the workload the lookup
  // must return, tracing its fallbacks from selector queries per kind to labels in the JSON list
  // and then to names.
  const Case cases[] = {
      {"deployment by its own labels, second selector",
       [](ScriptedRunner& r) {
         // Two names come back; the lookup takes the first, kv-worker.
         r.on(workloadsBySelector("deployment", "app=task-worker"),
              Reply{"kv-worker\nkv-worker-2"});
       },
       "deployment", "kv-worker"},
      {"statefulset after the deployments",
       [](ScriptedRunner& r) {
         // Only the statefulset query answers, so every deployment query came back empty first.
         r.on(workloadsBySelector("statefulset",
                                  "app.kubernetes.io/component=task-worker"),
              Reply{"kv-worker-set"});
       },
       "statefulset", "kv-worker-set"},
      {"pod template labels when the selector does not match",
       [](ScriptedRunner& r) {
         // The first item's name holds task-worker but its selector x=y matches nothing, and it is
         // not chosen; the second is found through its template's component=task-worker although
         // its selector tier=jobs does not name the service.
         r.on(workloadJson("deployment"), Reply{R"({"items": [
           {"metadata": {"name": "kv-task-worker-lookalike"},
            "spec": {"selector": {"matchLabels": {"x": "y"}}}},
           {"metadata": {"name": "kv-workers"},
            "spec": {"selector": {"matchLabels": {"tier": "jobs"}},
                     "template": {"metadata": {"labels": {
                        "tier": "jobs", "component": "task-worker"}}}}}]})"});
       },
       "deployment", "kv-workers"},
      {"selector labels",
       [](ScriptedRunner& r) {
         // Found by the selector's korvalen/service label, the fourth form podSelectors returns.
         r.on(workloadJson("deployment"), Reply{R"({"items": [
           {"metadata": {"name": "w"},
            "spec": {"selector": {"matchLabels": {
               "korvalen/service": "task-worker"}}}}]})"});
       },
       "deployment", "w"},
      {"name in the JSON list when no labels match",
       [](ScriptedRunner& r) {
         // With no labels to match, the name kv-task-worker is chosen while a and kv-task-worker-b
         // are not.
         r.on(workloadJson("deployment"), Reply{R"({"items": [
           {"metadata": {"name": "a"}},
           {"metadata": {"name": "kv-task-worker"}},
           {"metadata": {"name": "kv-task-worker-b"}}]})"});
       },
       "deployment", "kv-task-worker"},
      {"names when the JSON list fails",
       [](ScriptedRunner& r) {
         // A failing JSON listing falls back to the plain name listing, where kv-task-worker is
         // picked over kv-server.
         r.on(workloadJson("deployment"), exitsWith(1));
         r.on(workloadNames("deployment"),
              Reply{"kv-server\nkv-task-worker\n"});
       },
       "deployment", "kv-task-worker"},
      {"names when the JSON list does not decode",
       [](ScriptedRunner& r) {
         // An undecodable deployment JSON does not end the lookup: the statefulset comes from its
         // name listing even though its own JSON listing fails.
         r.on(workloadJson("deployment"), Reply{"{"});
         r.on(workloadNames("statefulset"), Reply{"kv-task-worker\n"});
         r.on(workloadJson("statefulset"), exitsWith(1));
       },
       "statefulset", "kv-task-worker"},
  };
  for (const Case& c : cases) {
    // A fresh runner and backend per case, so one case's script cannot answer another case's
    // queries.
    ScriptedRunner runner;
    runner.onPrefix({"kubectl", "get"}, Reply{""});
    c.script(runner);
    Configuration config;
    KubernetesBackend backend(config, runner);
    // The namespace comes from detection; tests here script it directly.
    config.k8sNamespace = "kv";
    runner.on({"kubectl", "version", "--client"}, Reply{});
    ASSERT_TRUE(backend.detect().ok());
    Expected<WorkloadRef> found =
        backend.findWorkloadResource(Context::background(), "task-worker");
    ASSERT_TRUE(found.ok()) << c.name << ": " << found.error().message();
    EXPECT_EQ(found->kind, c.kind) << c.name;
    EXPECT_EQ(found->name, c.workload) << c.name;
  }
  // Nothing is scripted for ghost on the fixture's backend, so every query is empty and the lookup
  // fails with this message.
  EXPECT_EQ(backend_.findWorkloadResource(Context::background(), "ghost")
                .error()
                .message(),
            "no workloads found");
}

TEST_F(Scaling, StopRemembersCountsAndStartRestoresThem) {
  // kv-task-worker reports 3 replicas and kv-database an empty reply, meaning no spec.replicas.
  runner_.on(workloadsBySelector("deployment",
                                 "app.kubernetes.io/component=task-worker"),
             Reply{"kv-task-worker"});
  runner_.on(workloadsBySelector("statefulset",
                                 "app.kubernetes.io/component=database"),
             Reply{"kv-database"});
  runner_.on(replicas("deployment", "kv-task-worker"), Reply{"3"});
  runner_.on(replicas("statefulset", "kv-database"), Reply{""});
  ASSERT_TRUE(
      backend_.stop(Context::background(), {"task-worker", "database"}).ok());
  // Both are scaled to 0 in the order stop was given.
  EXPECT_THAT(scaleCalls(),
              ElementsAre("kubectl scale -n kv deployment/kv-task-worker "
                          "--replicas=0",
                          "kubectl scale -n kv statefulset/kv-database "
                          "--replicas=0"));

  runner_.clearCalls();
  // Start follows its own list order: kv-database, whose count could not be read, comes back at 1
  // and kv-task-worker at its remembered 3.
  ASSERT_TRUE(
      backend_
          .start(Context::background(), kNoLimit, {"database", "task-worker"})
          .ok());
  EXPECT_THAT(scaleCalls(),
              ElementsAre("kubectl scale -n kv statefulset/kv-database "
                          "--replicas=1",
                          "kubectl scale -n kv deployment/kv-task-worker "
                          "--replicas=3"));
}

// The restart after a backup runs each kubectl call under the clean-up's
// context with its limit; where it still fails, the operator is given one
// kubectl scale per workload, to the count it had.
TEST_F(Scaling, ABoundedStartAndTheCommandThatStartsByHand) {
  runner_.on(workloadsBySelector("deployment",
                                 "app.kubernetes.io/component=task-worker"),
             Reply{"kv-task-worker"});
  runner_.on(workloadsBySelector("statefulset",
                                 "app.kubernetes.io/component=database"),
             Reply{"kv-database"});
  runner_.on(replicas("deployment", "kv-task-worker"), Reply{"3"});
  ASSERT_TRUE(
      backend_.stop(Context::background(), {"task-worker", "database"}).ok());
  // One scale per service joined by "; " in the given order; cache was never resolved, so it gets
  // a placeholder for its workload and the default 1.
  EXPECT_EQ(backend_.manualStartCommand({"database", "task-worker", "cache"}),
            "kubectl scale -n kv statefulset/kv-database --replicas=1; "
            "kubectl scale -n kv deployment/kv-task-worker --replicas=3; "
            "kubectl scale -n kv <workload of cache> --replicas=1");

  runner_.clearCalls();
  const Context ctx = Context::background();
  // Started with a 60 second limit, only kv-task-worker is scaled.
  ASSERT_TRUE(
      backend_.start(ctx, std::chrono::seconds(60), {"task-worker"}).ok());
  EXPECT_THAT(scaleCalls(),
              ElementsAre("kubectl scale -n kv deployment/kv-task-worker "
                          "--replicas=3"));
  // Every call recorded since clearCalls, not only the scale, must carry the limit passed to
  // start.
  for (const testing::Call& call : runner_.calls()) {
    EXPECT_EQ(call.limit, std::chrono::seconds(60)) << call.text();
  }
}

TEST_F(Scaling, AWorkloadNeverStoppedStartsWithOneReplica) {
  runner_.on(
      workloadsBySelector("deployment", "app.kubernetes.io/component=cache"),
      Reply{"kv-cache"});
  // No stop recorded a count for cache, so start scales it to 1.
  ASSERT_TRUE(backend_.start(Context::background(), kNoLimit, {"cache"}).ok());
  EXPECT_THAT(scaleCalls(),
              ElementsAre("kubectl scale -n kv deployment/kv-cache "
                          "--replicas=1"));
}

TEST_F(Scaling, NoServicesScaleNothing) {
  EXPECT_TRUE(backend_.start(Context::background(), kNoLimit, {}).ok());
  EXPECT_TRUE(backend_.stop(Context::background(), {}).ok());
  EXPECT_TRUE(backend_.scaleServices(Context::background(), {}, 0).ok());
  // Empty service lists run no kubectl command at all, not even a lookup.
  EXPECT_THAT(runner_.calls(), IsEmpty());
}

TEST_F(Scaling, FailuresStopAtTheFirstServiceAndKeepEarlierOnesScaled) {
  runner_.on(
      workloadsBySelector("deployment", "app.kubernetes.io/component=cache"),
      Reply{"kv-cache"});
  // cache is scaled first; ghost then fails to resolve, so database is never reached, and cache
  // stays at 1.
  Error err = backend_.start(Context::background(), kNoLimit,
                             {"cache", "ghost", "database"});
  EXPECT_EQ(err.message(),
            "failed to resolve workload for ghost: no workloads found");
  EXPECT_THAT(scaleCalls(), ElementsAre("kubectl scale -n kv "
                                        "deployment/kv-cache --replicas=1"));

  runner_.clearCalls();
  EXPECT_EQ(backend_.stop(Context::background(), {"ghost"}).message(),
            "failed to resolve workload for ghost: no workloads found");

  // The scale's stderr text does not reach the returned message, only the exit status does.
  runner_.on(
      {"kubectl", "scale", "-n", "kv", "deployment/kv-cache", "--replicas=0"},
      exitsWith(1, "Error from server (Forbidden)"));
  EXPECT_EQ(backend_.stop(Context::background(), {"cache"}).message(),
            "failed to scale cache (deployment/kv-cache) to 0 replicas: exit "
            "status 1");
  runner_.on(
      {"kubectl", "scale", "-n", "kv", "deployment/kv-cache", "--replicas=1"},
      exitsWith(1));
  // The message names the target count, here 1, the default for a workload with no remembered
  // count.
  EXPECT_EQ(
      backend_.start(Context::background(), kNoLimit, {"cache"}).message(),
      "failed to scale cache (deployment/kv-cache) to 1 replicas: exit "
      "status 1");
}

TEST_F(Scaling, ReplicaCountReadingAndParsing) {
  const WorkloadRef workload{"deployment", "kv-cache"};
  // The reply's trailing newline does not stop it from reading as 2.
  runner_.on(replicas("deployment", "kv-cache"), Reply{"2\n"});
  EXPECT_EQ(backend_.replicaCount(Context::background(), workload).value(), 2);
  // Each on() below scripts the same query again; an empty reply, meaning no spec.replicas, is an
  // error rather than 0.
  runner_.on(replicas("deployment", "kv-cache"), Reply{""});
  EXPECT_FALSE(backend_.replicaCount(Context::background(), workload).ok())
      << "no spec.replicas";
  runner_.on(replicas("deployment", "kv-cache"), Reply{"two"});
  EXPECT_FALSE(backend_.replicaCount(Context::background(), workload).ok());
  // A failed kubectl call gives its exit status as the error.
  runner_.on(replicas("deployment", "kv-cache"), exitsWith(1));
  EXPECT_EQ(
      backend_.replicaCount(Context::background(), workload).error().message(),
      "exit status 1");
}

}  // namespace kubernetes_scaling_test
}  // namespace korvalen
