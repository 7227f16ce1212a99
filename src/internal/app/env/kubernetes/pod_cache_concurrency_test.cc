// The backend's pod cache under collectors running side by side: lookups
// and commands for several services from several threads at once, while
// another thread asks for the hand-run commands that read the cache. Also
// built with ThreadSanitizer (the build's KORVALEN_TSAN option), which
// reports any access to the cache outside its lock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "env/kubernetes/kubernetes_backend.h"
#include "support/scripted_runner.h"

namespace korvalen {
namespace pod_cache_concurrency_test {

using ::testing::HasSubstr;
using testing::Reply;
using testing::ScriptedRunner;

TEST(PodCacheConcurrency, ThreadsLookUpAndUseOnePodPerService) {
  Configuration config;
  config.k8sNamespace = "kv";
  ScriptedRunner runner;
  runner.on({"kubectl", "version", "--client"}, Reply{});
  runner.onPrefix({"kubectl", "get", "pods", "-n", "kv", "-l",
                   "app.kubernetes.io/name=korvalen"},
                  Reply{});
  KubernetesBackend backend(config, runner);
  ASSERT_TRUE(backend.detect().ok());
  const std::vector<std::string> services{"cache", "queue", "graph", "api"};
  for (const std::string& service : services) {
    runner.onPrefix({"kubectl", "get", "pods", "-n", "kv", "-l",
                     "app.kubernetes.io/component=" + service},
                    Reply{service + "-0\n"});
  }
  runner.onPrefix({"kubectl", "get"}, Reply{""});
  runner.onPrefix({"kubectl", "exec"}, Reply{"ok"});

  constexpr int kThreads = 4;
  constexpr int kRounds = 25;
  std::atomic<int> wrongPods{0};
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done.load()) {
      for (const std::string& service : services) {
        const std::string text = backend.manualExecCommand(service, {"true"});
        if (text.find(service) == std::string::npos) ++wrongPods;
      }
    }
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        const std::string& service = services[(t + round) % services.size()];
        Expected<std::string> pod =
            backend.podForService(Context::background(), kNoLimit, service);
        if (!pod || *pod != service + "-0") ++wrongPods;
        CommandOutput out =
            backend.exec(Context::background(), kNoLimit, service, {"true"});
        if (out.error || out.output != "ok") ++wrongPods;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  done = true;
  reader.join();
  EXPECT_EQ(wrongPods.load(), 0);
  EXPECT_THAT(backend.manualExecCommand("graph", {"true"}),
              HasSubstr("kubectl exec -n kv graph-0 -- true"));
}

}  // namespace pod_cache_concurrency_test
}  // namespace korvalen
