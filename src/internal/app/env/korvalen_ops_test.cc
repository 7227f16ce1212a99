/*
 * Checks three things: that the facade reads its configuration from the lookup it is given and
 * hands out one writable record, that operations not yet available return fixed messages, and that
 * a sentinel error stays recognisable after wrapping.
 */
#include "env/korvalen_ops.h"

#include <gtest/gtest.h>

#include "env/errors.h"

namespace korvalen {
namespace {

TEST(KorvalenOpsTest, OwnsTheConfigurationBuiltFromTheEnvironment) {
  // The lookup answers only the namespace variable and returns empty for every other name.
  auto ops = newKorvalenOps([](const std::string& name) {
    return name == "KORVALEN_K8S_NAMESPACE" ? std::string("ns") : std::string();
  });
  EXPECT_EQ(ops->config().k8sNamespace, "ns");
  ops->config().dockerComposeProject = "p";
  EXPECT_EQ(ops->config().dockerComposeProject, "p") << "one shared record";
}

TEST(KorvalenOpsTest, OperationsNotBuiltYetSaySo) {
  auto ops = newKorvalenOps([](const std::string&) { return std::string(); });
  EXPECT_EQ(ops->collectBundle(CollectOptions{}).message(),
            "bundle collection is not available in this build yet");
  EXPECT_EQ(ops->detectEnvironment().message(),
            "environment detection is not available in this build yet");
  EXPECT_FALSE(ops->listDeploymentTargets().ok());
}

TEST(SentinelTest, RecognisedThroughWrapping) {
  Error wrapped = wrapError(errEnvironmentNotFound(), "docker");
  EXPECT_EQ(wrapped.message(), "docker: environment not found");
  EXPECT_TRUE(isError(wrapped, errEnvironmentNotFound()));
  EXPECT_FALSE(isError(wrapped, errCLINotAvailable()));
  EXPECT_FALSE(isError(makeError("CLI not available"), errCLINotAvailable()))
      << "identity, not text";
}

}  // namespace
}  // namespace korvalen
