// Detection of the namespace and the cluster-wide namespace listing,
// against a scripted kubectl.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "env/errors.h"
#include "env/kubernetes/kubernetes_backend.h"
#include "support/scripted_runner.h"

namespace korvalen {
namespace kubernetes_backend_detect_test {

using ::testing::ElementsAre;
using testing::exitsWith;
using ::testing::IsEmpty;
using testing::notInstalled;
using testing::Reply;
using testing::ScriptedRunner;

// The exact argument vector of the cluster-wide listing; a script entry only answers a call that
// matches it word for word.
const std::vector<std::string> kListing{
    "kubectl", "get",
    "pods",    "-A",
    "-l",      "app.kubernetes.io/name=korvalen",
    "-o",      R"(jsonpath={range .items[*]}{.metadata.namespace}{"\n"}{end})"};

// Holds both "forbidden" and "cannot list", so it exercises the permission check by either match.
const char* kForbidden =
    "Error from server (Forbidden): pods is forbidden: User \"dev\" cannot "
    "list resource \"pods\" in API group \"\" at the cluster scope";

// One row of the table: the namespace given, the scripted kubectl, and the expected message,
// info(), sentinel identities and written-back namespace.
struct DetectCase {
  const char* name;
  std::string configured;
  std::function<void(ScriptedRunner&)> script;
  // Compared to err.message(), which is empty on success.
  const char* error;  // empty: success
  const char* target;
  // These two flags say whether the error must match errCLINotAvailable or errEnvironmentNotFound
  // by identity.
  bool cliMissing = false;
  bool notFound = false;
};

TEST(KubernetesDetect, OutcomesAndMessages) {
  const auto kubectlWorks = [](ScriptedRunner& r) {
    r.on({"kubectl", "version", "--client"}, Reply{"Client Version: v1.32.4"});
  };
  const DetectCase cases[] = {
      {"one namespace in many pods, written back", "",
       [&](ScriptedRunner& r) {
         kubectlWorks(r);
         // Three lines, one padded with spaces, still collapse to one namespace, so detection
         // succeeds and writes "prod" back.
         r.on(kListing, Reply{"prod\nprod\n prod \n"});
       },
       "", "prod"},
      {"two namespaces", "",
       [&](ScriptedRunner& r) {
         kubectlWorks(r);
         // The repeated "b" is dropped and the names come out sorted in the message.
         r.on(kListing, Reply{"b\na\nb"});
       },
       "multiple kubernetes namespaces found: a, b (set "
       "KORVALEN_K8S_NAMESPACE)",
       ""},
      {"no namespace", "",
       [&](ScriptedRunner& r) {
         kubectlWorks(r);
         r.on(kListing, Reply{""});
       },
       "environment not found", "", false, true},
      {"listing forbidden, any letter case", "",
       [&](ScriptedRunner& r) {
         kubectlWorks(r);
         // The upper-case "Forbidden" in the text still counts as a permission refusal.
         r.on(kListing, exitsWith(1, kForbidden));
       },
       "insufficient permissions to list pods across namespaces; try "
       "specifying --k8s-namespace explicitly: exit status 1",
       ""},
      {"listing refused with cannot list", "",
       [&](ScriptedRunner& r) {
         kubectlWorks(r);
         // Only "cannot list" is present, in upper case, so this case checks that match alone.
         r.on(kListing, exitsWith(1, "User \"x\" CANNOT LIST pods"));
       },
       "insufficient permissions to list pods across namespaces; try "
       "specifying --k8s-namespace explicitly: exit status 1",
       ""},
      {"cluster unreachable counts as no deployment", "",
       [&](ScriptedRunner& r) {
         kubectlWorks(r);
         // This failure mentions neither refusal word, so it turns into the not-found sentinel
         // rather than an error of its own.
         r.on(kListing,
              exitsWith(1,
                        "The connection to the server localhost:8080 was "
                        "refused - did you specify the right host or "
                        "port?"));
       },
       "environment not found", "", false, true},
      {"configured namespace verified", "kv",
       [&](ScriptedRunner& r) {
         kubectlWorks(r);
         // A configured namespace without pods still passes, since only the exit status is
         // checked.
         r.on({"kubectl", "get", "pods", "-n", "kv", "-l",
               "app.kubernetes.io/name=korvalen"},
              Reply{"No resources found in kv namespace."});
       },
       "", "kv"},
      {"configured namespace cannot be verified", "kv",
       [&](ScriptedRunner& r) {
         kubectlWorks(r);
         // Verification fails on the exit status alone; the refusal text is not examined on this
         // path.
         r.on({"kubectl", "get", "pods", "-n", "kv", "-l",
               "app.kubernetes.io/name=korvalen"},
              exitsWith(1, kForbidden));
       },
       "failed to verify namespace kv: exit status 1", ""},
      {"kubectl missing, namespace configured", "kv",
       [](ScriptedRunner& r) {
         // With a namespace configured, the message names the flag and the error lacks the CLI
         // sentinel.
         r.on({"kubectl", "version", "--client"}, notInstalled("kubectl"));
       },
       "kubectl CLI not available (required for --k8s-namespace): exec: "
       "\"kubectl\": executable file not found in $PATH",
       ""},
      {"kubectl missing", "",
       [](ScriptedRunner& r) {
         // Without a namespace, the same failure carries the CLI sentinel, which is the only
         // difference from the case above.
         r.on({"kubectl", "version", "--client"}, notInstalled("kubectl"));
       },
       "kubectl CLI not available: CLI not available", "", true},
  };
  // Each case gets a fresh runner, configuration and backend, so no cached state passes between
  // cases.
  for (const DetectCase& c : cases) {
    ScriptedRunner runner;
    c.script(runner);
    Configuration config;
    config.k8sNamespace = c.configured;
    KubernetesBackend backend(config, runner);
    Error err = backend.detect();
    EXPECT_EQ(err.message(), c.error) << c.name;
    EXPECT_EQ(backend.info(), c.target) << c.name;
    EXPECT_EQ(isError(err, errCLINotAvailable()), c.cliMissing) << c.name;
    EXPECT_EQ(isError(err, errEnvironmentNotFound()), c.notFound) << c.name;
    // A configured namespace must come out unchanged; otherwise the detected one, or empty on
    // failure, must have been written back.
    const std::string expectedConfig =
        c.configured.empty() ? std::string(c.target) : c.configured;
    EXPECT_EQ(config.k8sNamespace, expectedConfig) << c.name;
  }
}

TEST(KubernetesDetect, AConfiguredNamespaceIsNotListedClusterWide) {
  ScriptedRunner runner;
  runner.on({"kubectl", "version", "--client"}, Reply{});
  // Any get-pods call in kv is answered, so the test checks which calls were made rather than
  // their exact flags.
  runner.onPrefix({"kubectl", "get", "pods", "-n", "kv"}, Reply{""});
  Configuration config;
  config.k8sNamespace = "kv";
  KubernetesBackend backend(config, runner);
  ASSERT_TRUE(backend.detect().ok());
  // Exactly two calls: the cluster-wide listing never runs once a namespace is configured.
  EXPECT_THAT(runner.callTexts(),
              ElementsAre("kubectl version --client",
                          "kubectl get pods -n kv -l "
                          "app.kubernetes.io/name=korvalen"));
}

TEST(ListKubernetesNamespaces, SortedWithoutRepeats) {
  ScriptedRunner runner;
  // The blank line is dropped, the repeat removed, and the rest sorted.
  runner.on(kListing, Reply{"zeta\nalpha\n\nzeta\n"});
  Expected<std::vector<std::string>> listed = listKubernetesNamespaces(runner);
  ASSERT_TRUE(listed.ok());
  EXPECT_THAT(*listed, ElementsAre("alpha", "zeta"));

  ScriptedRunner empty;
  empty.on(kListing, Reply{""});
  // An empty listing is a success with no names; turning it into an error is left to detect().
  EXPECT_THAT(listKubernetesNamespaces(empty).value(), IsEmpty());

  ScriptedRunner missing;
  // A kubectl that is not installed is not a permission refusal, so it too yields the not-found
  // sentinel.
  missing.on(kListing, notInstalled("kubectl"));
  EXPECT_TRUE(isError(listKubernetesNamespaces(missing).error(),
                      errEnvironmentNotFound()));
}

}  // namespace kubernetes_backend_detect_test
}  // namespace korvalen
