// The facade: its configuration, backend order, selection and delegation,
// over both real backends as the commands compose them (hence here, above
// env/docker and env/kubernetes).
#include "env/korvalen_ops.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "env/errors.h"
#include "support/log_capture.h"
#include "support/scripted_ops.h"

namespace korvalen {
namespace korvalen_ops_test {

using ::testing::Contains;
using ::testing::ElementsAre;
using testing::exitsWith;
using testing::makeScriptedOps;
using testing::notInstalled;
using testing::Reply;
using testing::scriptDockerProject;
using testing::ScriptedOps;

// The heading line of `docker compose ls` output. Scripted replies append project rows to it; a
// reply that is only this heading lists no projects.
constexpr const char* kHeading = "NAME   STATUS   CONFIG FILES\n";

// Sets only the namespace and the compose project. An empty string stands for "not configured", as
// the BackendOrder cases rely on.
Configuration configured(const std::string& ns, const std::string& project) {
  Configuration config;
  config.k8sNamespace = ns;
  config.dockerComposeProject = project;
  return config;
}

// Maps the order to backend names so it can be compared with plain string vectors. Every pointer
// in the order is dereferenced.
std::vector<std::string> names(const std::vector<EnvironmentBackend*>& order) {
  std::vector<std::string> result;
  for (EnvironmentBackend* backend : order) result.push_back(backend->name());
  return result;
}

// Wrapping prefixes the message with "docker: " yet keeps the sentinel's identity. A new error
// that merely has the same text does not match the sentinel.
TEST(SentinelTest, RecognisedThroughWrapping) {
  Error wrapped = wrapError(errEnvironmentNotFound(), "docker");
  EXPECT_EQ(wrapped.message(), "docker: environment not found");
  EXPECT_TRUE(isError(wrapped, errEnvironmentNotFound()));
  EXPECT_FALSE(isError(wrapped, errCLINotAvailable()));
  EXPECT_FALSE(isError(makeError("CLI not available"), errCLINotAvailable()))
      << "identity, not text";
}

// A non-empty namespace puts kubernetes first; the project never changes the order. Each case asks
// twice to check that a repeated call returns the same order.
TEST(BackendOrder, KubernetesFirstOnlyWithANamespace) {
  struct Case {
    std::string ns, project;
    std::vector<std::string> order;
  };
  const Case cases[] = {
      {"", "", {"docker", "kubernetes"}},
      {"", "kv", {"docker", "kubernetes"}},
      {"prod", "", {"kubernetes", "docker"}},
      {"prod", "kv", {"kubernetes", "docker"}},
  };
  for (const Case& c : cases) {
    ScriptedOps s = makeScriptedOps({}, configured(c.ns, c.project));
    EXPECT_EQ(names(s.ops->backendOrder()), c.order)
        << c.ns << "/" << c.project;
    EXPECT_EQ(names(s.ops->backendOrder()), c.order)
        << "stable on a second call";
  }
}

// Every case must fail. When no backend contributes a specific error the message is the plain "no
// Korvalen environment detected"; otherwise it is "environment detection errors: " followed by the
// failing backend's name and error.
TEST(EnsureBackend, SelectionOutcomes) {
  struct Case {
    const char* name;
    std::function<void(testing::ScriptedRunner&)> script;
    Configuration config;
    const char* error;
  };
  // Docker is present, compose lists two projects a and b, and every `compose -p` command answers
  // "korvalen-server". This makes docker's detection ambiguous.
  const auto twoProjects = [](testing::ScriptedRunner& r) {
    r.on({"docker", "--version"}, Reply{});
    r.on({"docker", "compose", "ls"},
         Reply{std::string(kHeading) + "a  running(1)  x\nb  running(1)  y"});
    r.onPrefix({"docker", "compose", "-p"}, Reply{"korvalen-server"});
  };
  std::vector<Case> cases;
  // Compared with the case at 114: a missing CLI with nothing configured is not reported as a
  // detection error, so only the plain message remains.
  cases.push_back(
      {"neither docker nor kubectl",
       [](testing::ScriptedRunner& r) {
         r.on({"docker", "--version"}, notInstalled("docker"));
         r.on({"kubectl", "version", "--client"}, notInstalled("kubectl"));
       },
       {},
       "no Korvalen environment detected"});
  // kubectl's absence adds nothing, so docker's ambiguity alone is reported, naming both projects
  // and the flag to choose one.
  cases.push_back(
      {"two projects, kubectl missing",
       [&](testing::ScriptedRunner& r) {
         twoProjects(r);
         r.on({"kubectl", "version", "--client"}, notInstalled("kubectl"));
       },
       {},
       "environment detection errors: docker: multiple docker "
       "compose projects found: a, b (specify --project)"});
  // `compose ls` exiting 1 is reported as a listing failure and carries the exit status.
  cases.push_back(
      {"docker engine down, kubectl missing",
       [](testing::ScriptedRunner& r) {
         r.on({"docker", "--version"}, Reply{});
         r.on({"docker", "compose", "ls"}, exitsWith(1));
         r.on({"kubectl", "version", "--client"}, notInstalled("kubectl"));
       },
       {},
       "environment detection errors: docker: failed to list "
       "docker compose projects: exit status 1"});
  // Configuring a project makes docker's absence an error, and that error keeps the
  // executable-not-found text of the failed start.
  cases.push_back(
      {"docker missing although a project is configured",
       [](testing::ScriptedRunner& r) {
         r.on({"docker", "--version"}, notInstalled("docker"));
         r.on({"kubectl", "version", "--client"}, notInstalled("kubectl"));
       },
       configured("", "kv"),
       "environment detection errors: docker: docker CLI not "
       "available (required for --project): exec: \"docker\": "
       "executable file not found in $PATH"});
  // Docker's empty listing contributes no error. kubectl's refused cluster-wide listing becomes a
  // permissions error that suggests --k8s-namespace.
  cases.push_back(
      {"docker finds nothing, kubectl's listing is refused",
       [](testing::ScriptedRunner& r) {
         r.on({"docker", "--version"}, Reply{});
         r.on({"docker", "compose", "ls"}, Reply{kHeading});
         r.on({"kubectl", "version", "--client"}, Reply{});
         r.onPrefix({"kubectl", "get", "pods", "-A"},
                    exitsWith(1,
                              "Error from server (Forbidden): pods is "
                              "forbidden: User \"dev\" cannot list "
                              "resource \"pods\" at the cluster scope"));
       },
       {},
       "environment detection errors: kubernetes: insufficient permissions "
       "to list pods across namespaces; try specifying --k8s-namespace "
       "explicitly: exit status 1"});
  // The loop takes each Case by non-const reference so its configuration can be moved into the
  // facade. Each case is used only once.
  for (Case& c : cases) {
    ScriptedOps s = makeScriptedOps({}, std::move(c.config));
    // Replies are scripted on the runner after the facade is built but before ensureBackend runs
    // any command.
    c.script(*s.runner);
    Expected<EnvironmentBackend*> backend = s.ops->ensureBackend();
    ASSERT_FALSE(backend.ok()) << c.name;
    EXPECT_EQ(backend.error().message(), c.error) << c.name;
  }
}

// Docker's failure is forgotten when Kubernetes finds exactly one namespace.
TEST(EnsureBackend, TwoProjectsButOneNamespaceSelectsKubernetes) {
  testing::LogCapture log;
  ScriptedOps s = makeScriptedOps();
  s.runner->on({"docker", "--version"}, Reply{});
  s.runner->on(
      {"docker", "compose", "ls"},
      Reply{std::string(kHeading) + "a  running(1)  x\nb  running(1)  y"});
  s.runner->onPrefix({"docker", "compose", "-p"}, Reply{"korvalen-server"});
  s.runner->on({"kubectl", "version", "--client"}, Reply{});
  // One output line per pod: two pods both in "prod" give one distinct namespace. That single
  // namespace selects kubernetes, even though docker was ambiguous.
  s.runner->onPrefix({"kubectl", "get", "pods", "-A"}, Reply{"prod\nprod"});
  Expected<EnvironmentBackend*> backend = s.ops->ensureBackend();
  ASSERT_TRUE(backend.ok()) << backend.error().message();
  EXPECT_EQ((*backend)->name(), "kubernetes");
  EXPECT_EQ((*backend)->info(), "prod");
  // The detected namespace is written back into the facade's configuration.
  EXPECT_EQ(s.ops->config().k8sNamespace, "prod");
  EXPECT_THAT(log.messages("info"),
              Contains("Detected kubernetes environment (prod)"));
}

// The configured namespace makes the kubernetes probe the first command run. Docker with the
// configured project is still the backend chosen.
TEST(EnsureBackend, ANamespaceIsProbedBeforeAConfiguredProject) {
  ScriptedOps s = makeScriptedOps({}, configured("prod", "kv"));
  scriptDockerProject(*s.runner, "kv");
  Expected<EnvironmentBackend*> backend = s.ops->ensureBackend();
  ASSERT_TRUE(backend.ok()) << backend.error().message();
  EXPECT_EQ((*backend)->name(), "docker");
  EXPECT_EQ(s.runner->callTexts().front(), "kubectl version --client");
}

// Two exec calls probe docker only once, so a successful selection is kept. The project that was
// detected is stored in the configuration.
TEST(EnsureBackend, SelectsOnceAndWritesTheDetectedProjectBack) {
  testing::LogCapture log;
  ScriptedOps s = makeScriptedOps();
  scriptDockerProject(*s.runner, "kv");
  s.runner->onPrefix({"docker", "compose", "-p", "kv", "exec"}, Reply{"ok"});
  EXPECT_EQ(
      s.ops->exec(Context::background(), "cache", {"redis-cli", "ping"}).output,
      "ok");
  EXPECT_EQ(
      s.ops->exec(Context::background(), "cache", {"redis-cli", "ping"}).output,
      "ok");
  EXPECT_EQ(s.ops->config().dockerComposeProject, "kv");
  const std::vector<std::string> calls = s.runner->callTexts();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "docker --version"), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "docker compose ls"), 1);
  EXPECT_THAT(log.messages("info"),
              Contains("Detected docker environment (kv)"));
}

// A failed selection is not kept. After docker is scripted, the next call probes again and
// succeeds.
TEST(EnsureBackend, AFailedSelectionProbesAgainNextTime) {
  ScriptedOps s = makeScriptedOps();
  s.runner->on({"docker", "--version"}, notInstalled("docker"));
  s.runner->on({"kubectl", "version", "--client"}, notInstalled("kubectl"));
  EXPECT_FALSE(s.ops->ensureBackend().ok());
  scriptDockerProject(*s.runner, "kv");
  EXPECT_TRUE(s.ops->ensureBackend().ok());
}

// Every delegating operation returns the selection error with its exact text, with no prefix
// added.
TEST(Delegation, SelectionFailureIsReturnedUnchanged) {
  ScriptedOps s = makeScriptedOps();
  s.runner->on({"docker", "--version"}, notInstalled("docker"));
  s.runner->on({"kubectl", "version", "--client"}, notInstalled("kubectl"));
  const std::string expected = "no Korvalen environment detected";
  EXPECT_EQ(
      s.ops->exec(Context::background(), "cache", {"true"}).error.message(),
      expected);
  EXPECT_EQ(s.ops->execStream(Context::background(), "cache", {"true"})
                .error.message(),
            expected);
  EXPECT_EQ(s.ops->execStreamPipe(Context::background(), "cache", {"true"})
                .error.message(),
            expected);
  EXPECT_EQ(s.ops->copyTo(Context::background(), "cache", "/a", "/b").message(),
            expected);
  EXPECT_EQ(
      s.ops->copyFrom(Context::background(), "cache", "/a", "/b").message(),
      expected);
  EXPECT_EQ(s.ops->startServices(Context::background(), {"cache"}).message(),
            expected);
  EXPECT_EQ(s.ops->stopServices(Context::background(), {"cache"}).message(),
            expected);
  EXPECT_EQ(
      s.ops->isServiceRunning(Context::background(), "cache").error().message(),
      expected);
}

// The prefix reply makes every `compose -p kv` command exit 1, except `ps cache`, whose exact
// reply wins. The backend's errors come back without a backend-name prefix.
TEST(Delegation, OperationsReachTheSelectedBackendUnwrapped) {
  ScriptedOps s = makeScriptedOps();
  scriptDockerProject(*s.runner, "kv");
  s.runner->onPrefix({"docker", "compose", "-p", "kv"}, exitsWith(1));
  s.runner->on({"docker", "compose", "-p", "kv", "ps", "cache"},
               Reply{"kv-cache-1  Up 2 minutes"});
  EXPECT_EQ(s.ops->copyTo(Context::background(), "cache", "/a", "/b").message(),
            "exit status 1");
  EXPECT_EQ(s.ops->stopServices(Context::background(), {"cache"}).message(),
            "exit status 1");
  EXPECT_TRUE(s.ops->startServices(Context::background(), {}).ok());
  EXPECT_EQ(s.ops->isServiceRunning(Context::background(), "cache").value(),
            true);
  EXPECT_EQ(s.runner->callTexts().back(), "docker compose -p kv ps cache");
}

// The info log holds exactly these three lines, in this order. The korvalen-server container's
// environment supplies KORVALEN_DB_PASSWORD, which becomes the configuration's neo4jPassword.
TEST(DetectEnvironment, LogsTheTargetAndDiscoversCredentials) {
  testing::LogCapture log;
  ScriptedOps s = makeScriptedOps();
  scriptDockerProject(*s.runner, "kv");
  s.runner->on(testing::composeExec("kv", "korvalen-server", {"env"}),
               Reply{"KORVALEN_DB_PASSWORD=pw"});
  s.runner->on(testing::composeExec("kv", "task-manager", {"env"}), Reply{""});
  ASSERT_TRUE(s.ops->detectEnvironment(Context::background()).ok());
  EXPECT_THAT(log.messages("info"),
              ElementsAre("Detecting Korvalen deployment environment...",
                          "Detected docker environment (kv)", "Target: kv"));
  EXPECT_EQ(s.ops->config().neo4jPassword, "pw");
}

// Detection returns the selection error itself as the command's failure.
TEST(DetectEnvironment, SelectionFailureIsTheCommandsError) {
  ScriptedOps s = makeScriptedOps();
  s.runner->on({"docker", "--version"}, notInstalled("docker"));
  s.runner->on({"kubectl", "version", "--client"}, notInstalled("kubectl"));
  EXPECT_EQ(s.ops->detectEnvironment(Context::background()).message(),
            "no Korvalen environment detected");
}

}  // namespace korvalen_ops_test
}  // namespace korvalen
